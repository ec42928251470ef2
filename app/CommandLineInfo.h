#pragma once
// `tiravel --help` and `tiravel --version`. Any other argument starts the automatic
// mode, so only these two, exactly and as the first argument, are answered here: before
// any window, port or file is opened.

#include <optional>

// Prints the help or the version when the first argument asks for one and returns the
// exit status then; nothing for every other command line.
std::optional<int> AnswerInfoRequest(int argc, const char* const* argv);
