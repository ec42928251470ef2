/*
 * Keeps one copy of the command line behind a mutex: SetCommandLine replaces it whole, and until
 * then the readers find it empty.
 */
#include "platform/Params.h"

#include <mutex>
#include <vector>

namespace {

std::mutex paramsMutex;
std::vector<AnsiString> params;

} // namespace

void SetCommandLine(int argc, const char* const* argv) {
    std::vector<AnsiString> recorded;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        recorded.emplace_back(argv[i]);
    const std::lock_guard<std::mutex> lock(paramsMutex);
    params = std::move(recorded);
}

int ParamCount() {
    const std::lock_guard<std::mutex> lock(paramsMutex);
    // The program name is not counted: three recorded strings give 2, and an empty list gives 0
    // instead of -1.
    return params.empty() ? 0 : static_cast<int>(params.size()) - 1;
}

AnsiString ParamStr(int index) {
    const std::lock_guard<std::mutex> lock(paramsMutex);
    if (index < 0 || static_cast<size_t>(index) >= params.size())
        return {};
    return params[static_cast<size_t>(index)];
}
