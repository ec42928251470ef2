#pragma once
// The run log of the automatic mode: one line per run appended to
// $XDG_STATE_HOME/tiravel/tiravel.log (~/.local/state/tiravel/tiravel.log when the
// variable is unset or not an absolute path), so that a scheduled job that has read
// nothing for weeks shows it. The folder is made 0700, the file 0600. Once the file is
// past RunLogLimitBytes it is renamed to tiravel.log.1 (replacing the one before) and a
// new file begins.

#include "app/StatusTexts.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

constexpr uint64_t RunLogLimitBytes = 1024 * 1024;

struct TRunRecord {
    AnsiString Port;
    AnsiString OutputFile;
    uint64_t RecordsSaved = 0;
    uint64_t BytesSaved = 0;
    bool ClearAsked = false;                   // the run was started with x or X
    std::optional<TClearRefusal> ClearRefused; // why the clear was not sent
    int ExitCode = 0;
    std::vector<std::string> Notes; // what else the run met (another program on the port, ...)
};

// From the environment as it is now.
std::string RunLogPath();

// The run's line, without its line end: the local time in ISO 8601 with its offset,
// then key=value fields (port, file, records, bytes, clear, exit, note); a value with
// blanks, quotes or control bytes is quoted.
std::string RunLogLine(const TRunRecord& run, std::time_t when);

// Appends the run's line, stamped now, creating the folder and file as needed. False
// when it cannot, with GetLastError telling why.
bool AppendRunLog(const TRunRecord& run);
