// What `tiravel x` tells a scheduled job: nothing on standard error and exit 0 when it
// did its job; otherwise one line naming the port or the file with the reason, and the
// exit code of that failure; and one line in the run log either way.

#include "tests/support/AutoRunSupport.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/file.h>

namespace {

using namespace autorun;

// One way for a run to end: the conditions set up before it and the exit code and message expected
// after it.
struct RunCase {
    const char* Name;
    std::vector<std::string> DeviceQuirks; // further options of the simulator
    // Device is the simulator's free port, MissingPort a path that does not exist, and HeldPort
    // the simulator's port while this test keeps it locked.
    enum { Device, MissingPort, HeldPort } Port;
    bool OutputFolderMissing;
    int ExitCode;
    // Searched for as part of the line. It is empty for the successful run, where standard error
    // must be empty and this field is not used.
    const char* Names; // what the one line on standard error names
};

// A final newline adds no empty line: "a\nb\n" gives two entries, and an empty text gives none,
// which is how silence on standard error is recognised.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

TEST(RunReport, eachFailureSaysWhatFailedAndEndsWithItsCode) {
    const RunCase cases[] = {
        {"the run does its job", {}, RunCase::Device, false, 0, ""},
        {"the device stays silent", {"--stop-after-line", "0"}, RunCase::Device, false, 5, "port"},
        {"the port does not exist",
         {},
         RunCase::MissingPort,
         false,
         4,
         "/dev/tiravel-no-such-port"},
        {"another program holds the port", {}, RunCase::HeldPort, false, 4, "port"},
        {"the output folder does not exist", {}, RunCase::Device, true, 3, "missing"},
        {"the read-out stops short",
         {"--stop-after-line", "5"},
         RunCase::Device,
         false,
         5,
         "incomplete"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each case keeps the run log from growing across cases; the check for
        // exactly one logged line depends on that.
        TestFolder folder("tiravel-run-report");
        const fs::path dir = folder.Path();
        const fs::path deviceLog = dir / "device.log";
        std::vector<std::string> options{"--records", TIRAVEL_E2E_RECORDS, "--log",
                                         deviceLog.string()};
        options.insert(options.end(), c.DeviceQuirks.begin(), c.DeviceQuirks.end());
        DevsimProcess device(TIRAVEL_DEVSIM, options);
        // The simulator runs even when the settings name a missing port, so its log can be checked
        // in every case.
        const std::string port =
            c.Port == RunCase::MissingPort ? "/dev/tiravel-no-such-port" : device.Path();
        // Another program that opened the device and locked it.
        const int holder =
            c.Port == RunCase::HeldPort ? open(device.Path().c_str(), O_RDWR | O_NOCTTY) : -1;
        // LOCK_NB makes flock return at once instead of waiting. The lock belongs to the opened
        // file and lasts until holder is closed.
        if (holder >= 0) {
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        // Only "out" is ever created, so choosing "missing" gives a path whose parent folder does
        // not exist.
        const fs::path output = dir / (c.OutputFolderMissing ? "missing" : "out") / "readout.txt";
        fs::create_directories(dir / "out");
        writeHive(dir / "config", port, output);

        // XDG_STATE_HOME moves the run log into this case's folder, where it is read back below.
        const ProcessResult run =
            runProcess({TIRAVEL_EXE, "x"},
                       {{"XDG_CONFIG_HOME", (dir / "config").string()},
                        {"XDG_STATE_HOME", (dir / "state").string()}},
                       dir / "stdout.txt", std::chrono::seconds(300), dir / "stderr.txt");
        // The lock has to last until tiravel has ended. It is released before the assertions,
        // because a failing ASSERT leaves the function at once and would skip the close.
        if (holder >= 0)
            close(holder);
        ASSERT_TRUE(run.Exited) << "tiravel did not end by itself";
        EXPECT_EQ(run.Status, c.ExitCode);
        const std::vector<std::string> said = lines(readFile(dir / "stderr.txt"));
        if (c.ExitCode == 0) {
            EXPECT_TRUE(said.empty()) << readFile(dir / "stderr.txt");
        } else {
            // Ends the test unless there is exactly one line, which makes the said[0] below valid.
            ASSERT_EQ(said.size(), 1u) << readFile(dir / "stderr.txt");
            // With start position 0, rfind can match only at the beginning, so this tests for a
            // prefix.
            EXPECT_EQ(said[0].rfind("tiravel: ", 0), 0u) << said[0];
            EXPECT_NE(said[0].find(c.Names), std::string::npos) << said[0];
        }
        const std::vector<std::string> logged =
            lines(readFile(dir / "state" / "tiravel" / "tiravel.log"));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("exit=" + std::to_string(c.ExitCode)), std::string::npos)
            << logged[0];
        const bool cleared = c.ExitCode == 0;
        const std::vector<std::string> letters = loggedLetters(readFile(deviceLog));
        // Counts the clear frames the device received. Any failed run must leave its memory alone,
        // and the successful one must clear it exactly once.
        EXPECT_EQ(std::count(letters.begin(), letters.end(), "E"), cleared ? 1 : 0);
    }
}

} // namespace
