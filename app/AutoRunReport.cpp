/*
 * Failures gather here during the run, and Finish turns them into one exit code, one log record
 * and the lines on standard error.
 */
#include "app/AutoRunReport.h"

#include <algorithm>
#include <cstdio>

void TAutoRunReport::Fail(TRunFailure kind, std::string line) {
    FFailures.push_back(kind);
    // An empty line still counts towards the exit code.
    if (!line.empty())
        FLines.push_back(std::move(line));
}

bool TAutoRunReport::Failed(TRunFailure kind) const {
    return std::find(FFailures.begin(), FFailures.end(), kind) != FFailures.end();
}

int TAutoRunReport::ExitCode() const {
    if (FFailures.empty())
        return 0;
    // The lowest value wins, whatever the order of the calls: Port (4), then OutputFile (3), gives
    // 3.
    return static_cast<int>(*std::min_element(FFailures.begin(), FFailures.end()));
}

int TAutoRunReport::Finish() {
    FRecord.ExitCode = ExitCode();
    if (!AppendRunLog(FRecord))
        FLines.push_back("tiravel: cannot write the run log " + RunLogPath() + ": " +
                         SysErrorMessage(GetLastError()));
    for (const std::string& line : FLines)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return FRecord.ExitCode;
}
