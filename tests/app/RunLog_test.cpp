// The run log: the fields of a run's line, where the file goes and with which modes, and
// the one old file kept once it is past its bound.
#include "app/RunLog.h"

#include "tests/support/Environment.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as an empty string, so a missing log fails the comparisons
// instead of stopping the test.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zeroed struct gives mode 0, which matches none of the expected modes.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A successful run that the tests alter field by field. The file name has a space, so its value
// must come out in quotes, while the port needs none.
TRunRecord ARun() {
    TRunRecord run;
    run.Port = "/dev/ttyUSB0";
    run.OutputFile = "/home/anna/Messwerte März.txt";
    run.RecordsSaved = 5000;
    run.BytesSaved = 400123;
    run.ClearAsked = true;
    run.ExitCode = 0;
    return run;
}

TEST(RunLogLine, localTimeWithOffset_thenTheRunsFields_quotedWhereNeeded) {
    // In a POSIX zone string the sign is reversed: CET-1 is one hour ahead of UTC. Noon UTC
    // therefore reads 13:00 in January and 14:00 in July, whatever zone the machine is set to.
    Environment zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    const std::time_t winter = 1768478400; // 2026-01-15 12:00:00 UTC
    const std::time_t summer = 1784116800; // 2026-07-15 12:00:00 UTC
    EXPECT_EQ(RunLogLine(ARun(), winter),
              "2026-01-15T13:00:00+01:00 port=/dev/ttyUSB0 file=\"/home/anna/Messwerte März.txt\" "
              "records=5000 bytes=400123 clear=sent exit=0");

    TRunRecord failed = ARun();
    // Quote and backslash get a backslash before them and the line feed becomes \x0a, so a strange
    // file name cannot break the rule of one line per run.
    failed.OutputFile = "/tmp/a\"b\\c\n";
    failed.RecordsSaved = 12;
    // ClearAsked is still true from ARun, so a refusal has to win over it in the clear field.
    failed.ClearRefused = TClearRefusal::ReadoutIncomplete;
    failed.ExitCode = 5;
    failed.Notes = {"port /dev/ttyUSB0 is also open in minicom (pid 7)"};
    EXPECT_EQ(RunLogLine(failed, summer),
              "2026-07-15T14:00:00+02:00 port=/dev/ttyUSB0 file=\"/tmp/a\\\"b\\\\c\\x0a\" "
              "records=12 bytes=400123 clear=not-sent:read-out-incomplete exit=5 "
              "note=\"port /dev/ttyUSB0 is also open in minicom (pid 7)\"");

    TRunRecord plain = ARun();
    // An empty port is written as a pair of quotes, so the field never stands without a value.
    plain.Port = "";
    plain.ClearAsked = false;
    plain.ExitCode = 2;
    EXPECT_NE(RunLogLine(plain, winter).find(" port=\"\" "), std::string::npos);
    EXPECT_NE(RunLogLine(plain, winter).find(" clear=not-asked exit=2"), std::string::npos);
}

// The members depend on their order: each one is built from those declared above it.
// XDG_STATE_HOME points into the test folder, which keeps the tests away from the user's own log.
class RunLogFileTest : public ::testing::Test {
protected:
    TestFolder home{"tiravel-runlog"};
    const std::string state = home.File("state");
    Environment stateHome{"XDG_STATE_HOME", state.c_str()};
    const std::string log = state + "/tiravel/tiravel.log";
};

TEST_F(RunLogFileTest, appendsOneLinePerRun_inAFolderAndFileOnlyTheUserMayRead) {
    EXPECT_EQ(RunLogPath(), log);
    ASSERT_TRUE(AppendRunLog(ARun()));
    TRunRecord second = ARun();
    second.ExitCode = 4;
    ASSERT_TRUE(AppendRunLog(second));
    const std::string text = ReadAll(log);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find(" exit=0\n"), std::string::npos);
    // The searched text is 8 characters long, so this holds only if the second run's line ends the
    // file.
    EXPECT_EQ(text.rfind(" exit=4\n"), text.size() - 8);
    EXPECT_EQ(ModeOf(state), 0700u);
    EXPECT_EQ(ModeOf(state + "/tiravel"), 0700u);
    EXPECT_EQ(ModeOf(log), 0600u);
}

TEST_F(RunLogFileTest, stateHomeUnsetOrRelative_isBelowTheHomeFolder) {
    Environment userHome("HOME", home.Path().c_str());
    const std::string expected = home.File(".local/state/tiravel/tiravel.log");
    for (const char* value : {static_cast<const char*>(nullptr), "relative/state"}) {
        Environment unset("XDG_STATE_HOME", value);
        EXPECT_EQ(RunLogPath(), expected);
    }
    // Needed again because the Environment objects of the loop ended with their scope.
    Environment unset("XDG_STATE_HOME", nullptr);
    ASSERT_TRUE(AppendRunLog(ARun()));
    EXPECT_TRUE(std::filesystem::exists(expected));
}

TEST_F(RunLogFileTest, pastItsBound_theFileBecomesTheOneOldFile) {
    ASSERT_TRUE(AppendRunLog(ARun()));
    // Fills the log with one repeated character, so that the old file shows which filling it came
    // from. The log must exist already, as resize_file throws otherwise; the first append above
    // sees to that.
    const auto fill = [&](uintmax_t size, char c) {
        std::filesystem::resize_file(log, 0);
        std::ofstream(log, std::ios::binary) << std::string(size, c);
    };
    fill(RunLogLimitBytes, 'a'); // at the bound, not past it: kept
    ASSERT_TRUE(AppendRunLog(ARun()));
    EXPECT_FALSE(std::filesystem::exists(log + ".1"));
    // The size is judged before the new line is added, so a log may end up past its bound by one
    // line until the next append.
    EXPECT_GT(std::filesystem::file_size(log), RunLogLimitBytes);

    fill(RunLogLimitBytes + 1, 'b');
    ASSERT_TRUE(AppendRunLog(ARun()));
    EXPECT_EQ(ReadAll(log + ".1"), std::string(RunLogLimitBytes + 1, 'b'));
    const std::string fresh = ReadAll(log);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1) << fresh;
    // A stamp such as 2026-01-15T13:00:00+01:00 takes 25 characters, hence the position.
    EXPECT_EQ(fresh.find(" port=/dev/ttyUSB0 "), 25u) << fresh; // after the time stamp

    fill(RunLogLimitBytes + 2, 'c'); // a second rotation replaces the old file
    ASSERT_TRUE(AppendRunLog(ARun()));
    EXPECT_EQ(ReadAll(log + ".1"), std::string(RunLogLimitBytes + 2, 'c'));
}

TEST_F(RunLogFileTest, logThatCannotBeWritten_failsWithTheReason) {
    std::ofstream(state) << "a file where the folder should be";
    // Clears what an earlier call may have left, so the ENOTDIR below can only stem from this
    // append.
    SetLastError(0);
    EXPECT_FALSE(AppendRunLog(ARun()));
    EXPECT_EQ(GetLastError(), ENOTDIR);
}

} // namespace
