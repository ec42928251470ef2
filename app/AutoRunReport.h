#pragma once
// What an unattended run tells when it ends: nothing on standard error when it did its
// job, otherwise one line for each failure; its exit status; and its line in the run
// log. The exit status names the first failure in the order the run depends on its
// parts: settings, output file, port, read-out, clear.

#include "app/RunLog.h"

#include <string>
#include <vector>

enum class TRunFailure {
    Unexpected = 1, // start-up failed or an error escaped
    Settings = 2,   // a stored setting the run needs is missing
    OutputFile = 3, // the output file cannot be opened, written or flushed
    Port = 4,       // the port cannot be opened or configured, or the line was lost
    Readout = 5,    // no read-out arrived, or it was not complete
    Clear = 6,      // with x or X: the clear command was not sent
};

class TAutoRunReport {
public:
    void Fail(TRunFailure kind, std::string line);
    void Note(std::string note) { FRecord.Notes.push_back(std::move(note)); }
    bool Failed(TRunFailure kind) const;

    // 0 when the run did its job.
    int ExitCode() const;
    const std::vector<std::string>& Lines() const { return FLines; }
    // The run log's record, filled in by the run; its exit code is set by Finish.
    TRunRecord& Record() { return FRecord; }
    // Prints the failures' lines on standard error and appends the run's line to the
    // run log (a log that cannot be written is one more line there). Returns the exit
    // code.
    int Finish();

private:
    std::vector<std::string> FLines;
    std::vector<TRunFailure> FFailures;
    TRunRecord FRecord;
};
