// The main job as a scheduled task runs it: `tiravel x` against the device simulator at
// 19200 baud in 32-byte chunks, with its own settings hive. The output file must hold
// exactly what tiravel-decode makes of the device's read-out, the device must have
// received the read frame and then the clear frame, and its memory must be empty.

#include "tests/support/AutoRunSupport.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

namespace {

using namespace autorun;

class AutoReadout : public ::testing::Test {
protected:
    std::vector<std::string> devsimArguments(std::vector<std::string> extra) const {
        std::vector<std::string> args{"--records", TIRAVEL_E2E_RECORDS, "--serial", "E2E00042"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    TestFolder folder{"tiravel-e2e"};
    const fs::path dir = folder.Path();
};

struct DeviceCase {
    const char* Name;
    std::vector<std::string> Quirks; // further options of the simulator
    bool Cleared;                    // the run erases the device
};

TEST_F(AutoReadout, readThenClear_onlyWhenTheWholeReadoutIsSaved) {
    const std::string readout = capturedReadout(TIRAVEL_DEVSIM, devsimArguments({}));
    ASSERT_GT(readout.size(), 100u);
    const std::string expected = decodedReadout(TIRAVEL_DECODE, readout, dir);
    ASSERT_NE(expected.find("Serial: E2E00042\r\n"), std::string::npos);

    const DeviceCase cases[] = {
        {"a device that answers at once", {}, true},
        // A logger reading its memory page by page pauses past the sixth timer event.
        {"a device pausing across the sixth event", {"--pause-after-line", "3:6000"}, true},
        {"a device stopping short of its count", {"--stop-after-line", "5"}, false},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path log = dir / (std::string(c.Name) + ".log");
        std::vector<std::string> options{"--baud", "19200", "--chunk", "32", "--log", log.string()};
        options.insert(options.end(), c.Quirks.begin(), c.Quirks.end());
        DevsimProcess device(TIRAVEL_DEVSIM, devsimArguments(options));
        const fs::path output = dir / "out" / (std::string(c.Name) + ".txt");
        fs::create_directories(output.parent_path());
        writeHive(dir / "config", device.Path(), output);

        const ProcessResult run = runProcess(
            {TIRAVEL_EXE, "x"},
            {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"QT_QPA_PLATFORM", "offscreen"}},
            dir / "tiravel.out", std::chrono::seconds(300));
        ASSERT_TRUE(run.Exited) << "tiravel did not end by itself";
        // Read at the first timer event, clear at the sixth, close at the eleventh.
        EXPECT_GE(run.Elapsed, std::chrono::seconds(10));

        const std::vector<std::string> letters =
            c.Cleared ? std::vector<std::string>{"D", "E"} : std::vector<std::string>{"D"};
        EXPECT_EQ(loggedLetters(readFile(log)), letters);
        if (c.Cleared) {
            EXPECT_EQ(run.Status, 0);
            EXPECT_EQ(readFile(output), expected);
        }

        RawLine line(device.Path());
        line.Send(ReadDataLetter);
        const std::string after = line.ReadUntilQuiet();
        ASSERT_GE(after.size(), 14u);
        EXPECT_EQ(after.substr(9, 5) == "00000", c.Cleared) << "what the device still holds";
    }
}

} // namespace
