/*
 * Compares the first argument with two fixed options, prints the matching text and hands back
 * Print's result as the exit status. An empty optional tells the caller to carry on with its
 * normal start.
 */
#include "app/CommandLineInfo.h"

#include "generated/TiravelVersion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The numbers under "Exit status" repeat the values of TRunFailure, and the delays follow the main
// window's timer steps, so a change there has to be made here too.
constexpr const char* HelpText = R"(usage: tiravel [--help | --version | ARGUMENT]

Reads the stored records out of the data logger on the serial line, shows them
and appends them to the output file. Without an argument it opens its window.

With any other argument it runs unattended, with the stored settings: one second
after the start it connects, opens the output file and sends the read command;
five seconds later, when the first argument is exactly x or X, it sends the
clear command, but only once the read-out has been received completely and saved
whole; five seconds after that it ends. A step never cuts into a read-out that
is still arriving (it waits at most 30 minutes).

  --help      this text (only as the first argument)
  --version   the version (only as the first argument)

Exit status of the unattended run (the first that applies):
  0  the run did its job (a complete read-out saved; with x or X the clear sent)
  1  unexpected error
  2  a stored setting the run needs (port, output file name) is missing
  3  the output file cannot be opened, written or flushed
  4  the port cannot be opened or configured, or the line was lost
  5  no read-out arrived, or it was not complete
  6  with x or X: the clear command was not sent
The window's own use ends with status 0.

Files:
  $XDG_CONFIG_HOME/tiravel/HKEY_CURRENT_USER.reg   the settings
  $XDG_STATE_HOME/tiravel/tiravel.log              the run log
  (~/.config and ~/.local/state when XDG_CONFIG_HOME, XDG_STATE_HOME are unset)

See tiravel(1).
)";

// 0 once the whole text is on standard output, 1 (with the reason) when it is not.
int Print(const char* text) {
    // fputs may only fill the buffer, so a full disk can show up first in fflush; both must
    // succeed for a 0.
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    std::fprintf(stderr, "tiravel: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

} // namespace

std::optional<int> AnswerInfoRequest(int argc, const char* const* argv) {
    // Without an argument argv[1] is no string to compare, so this check comes first.
    if (argc < 2)
        return std::nullopt;
    // The whole argument must match: "--help=x" falls through to nullopt.
    if (std::strcmp(argv[1], "--help") == 0)
        return Print(HelpText);
    // The temporary string lives until Print has returned, so its c_str stays valid.
    if (std::strcmp(argv[1], "--version") == 0)
        return Print((std::string("tiravel ") + TiravelVersion + "\n").c_str());
    return std::nullopt;
}
