// Runs the built tiravel-decode (its path comes from the build in TIRAVEL_DECODE) on
// small captured read-outs in a temporary folder.
#include "tests/protocol/ReadoutTestSupport.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

using namespace readout_test;
namespace fs = std::filesystem;

const std::string R1 = Record(Stamp(2008, 12, 5, 14, 19, 32), "ABC");
const std::string R2 = Record(Stamp(2024, 1, 2, 3, 4, 5), "hello");
const std::string Good = Header("SN123456", "00003") + R1 + "\r\n" + R2 + "\r\nEND";
// The blank between digits makes the count invalid, while the rest of the read-out equals Good.
const std::string BadCount = Header("SN123456", "12 34") + R1 + "\r\n" + R2 + "\r\nEND";

struct RunResult {
    // Stays -1 when the command did not end by a normal exit, a value no exit status can take.
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps text in single quotes so that the shell takes it literally. A quote inside closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the tool through the shell with its streams redirected to files. GoogleTest builds a new
// fixture for each test, so captures and outputs are not shared between tests.
class DecodeTool : public ::testing::Test {
protected:
    void SetUp() override {
        const char* exe = std::getenv("TIRAVEL_DECODE");
        // A fatal failure in SetUp keeps the test body from running, so no test starts a command
        // with an empty tool path.
        ASSERT_NE(exe, nullptr) << "TIRAVEL_DECODE is not set";
        tool = exe;
    }

    std::string Capture(const std::string& name, const std::string& bytes) const {
        const std::string path = (dir / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a tool run can read it. Writing the same name again replaces the earlier
        // capture.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // args is a shell word list; stdinPath, when given, is redirected to standard input,
    // and standard output goes to stdoutPath when one is given.
    RunResult Run(const std::string& args, const std::string& stdinPath = "/dev/null",
                  const std::string& stdoutPath = "") const {
        const std::string out = stdoutPath.empty() ? (dir / "stdout").string() : stdoutPath;
        const std::string err = (dir / "stderr").string();
        const std::string command = Quoted(tool) + " " + args + " <" + Quoted(stdinPath) + " >" +
                                    Quoted(out) + " 2>" + Quoted(err);
        const int raw = std::system(command.c_str());
        RunResult result;
        // std::system returns a wait status, not the exit code, so the code has to be extracted
        // before it can be compared with 0 to 3.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // Output sent to a path of the caller's choice is not read back and out stays empty.
        // Reading /dev/full would never end, as it supplies zero bytes without limit.
        if (stdoutPath.empty())
            result.out = Read(out);
        result.err = Read(err);
        return result;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string tool;
    TestFolder folder{"tiravel-decode-test"};
    // Must stay declared after folder: members are initialised in the order of declaration, and
    // this one takes its value from folder.
    const fs::path dir = folder.Path();
};

struct OptionCase {
    const char* args;
    ReadoutOptions options;
};

TEST_F(DecodeTool, decodesFileOrStdin_theSameForEveryChunkSize) {
    const std::string input = Capture("readout.bin", Good);
    // The order of the options must not matter, and --raw together with --date must give the same
    // bytes as raw alone.
    const OptionCase cases[] = {
        {"", AllOff()},
        {"--serial --count --date", AllOn()},
        {"--date --serial", Text(true, false, true)},
        {"--raw --date", Raw()},
    };
    for (const auto& c : cases) {
        const std::string expected = DecodeWhole(Good, c.options).file;
        // Without this, a decoding that yields nothing would match a tool that prints nothing.
        ASSERT_FALSE(expected.empty());
        // Sizes 1, 3 and 7 cut through lines and records, and 4096 is larger than the whole
        // read-out. Both spellings, with a blank and with an equals sign, are covered.
        for (const std::string chunk :
             {"", " --chunk 1", " --chunk 3", " --chunk=7", " --chunk 4096"}) {
            SCOPED_TRACE(std::string(c.args) + chunk);
            const RunResult fromFile = Run(c.args + chunk + " " + Quoted(input));
            EXPECT_EQ(fromFile.status, 0) << fromFile.err;
            EXPECT_EQ(fromFile.out, expected);
            EXPECT_EQ(fromFile.err, "");
            const RunResult fromStdin = Run(c.args + chunk, input);
            EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
            EXPECT_EQ(fromStdin.out, expected);
        }
    }
}

TEST_F(DecodeTool, undecodableReadout_exits1WithOneLineAndKeepsEarlierOutput) {
    struct Case {
        std::string readout;
        std::string out;
    };
    // With a bad count the header lines are already out when the error shows, and they must
    // remain. A leading NUL leaves no line at all, so nothing is printed.
    const Case cases[] = {
        {BadCount, "Serial: SN123456\r\nAnzahl: 12 34\r\n"},
        {std::string(1, '\0') + Good, ""},
    };
    for (const auto& c : cases) {
        const std::string input = Capture("bad.bin", c.readout);
        for (const std::string chunk : {"", "--chunk 2 "}) {
            SCOPED_TRACE(testing::PrintToString(c.readout) + chunk);
            const RunResult result = Run(chunk + "--serial --count " + Quoted(input));
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, c.out);
            // Needed before the next check: for an empty string find returns npos and size() - 1
            // wraps around to the same value, so the comparison would pass with no message at all.
            ASSERT_FALSE(result.err.empty());
            // The first newline must also be the last character, which means exactly one line,
            // properly ended.
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        }
    }
}

TEST_F(DecodeTool, outputThatCannotBeWritten_exits1WithOneLine) {
    // Writes to this Linux device fail as if the disk were full, which gives a reliable output
    // error without filling a real one.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this machine";
    const RunResult result =
        Run("--serial " + Quoted(Capture("readout.bin", Good)), "/dev/null", "/dev/full");
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

TEST_F(DecodeTool, badUsage_exits2WithUsageLine) {
    const std::string input = Capture("readout.bin", Good);
    // Covers an unknown option, chunk sizes that are zero, not a number or negative, a missing
    // chunk value, and two input files.
    const std::string cases[] = {
        "--bogus",
        "--chunk 0 " + Quoted(input),
        "--chunk x " + Quoted(input),
        "--chunk -3 " + Quoted(input),
        "--chunk",
        Quoted(input) + " " + Quoted(input),
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args);
        const RunResult result = Run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("usage: tiravel-decode"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(DecodeTool, inputThatCannotBeRead_exits3WithOneLineReason) {
    const std::string missing = (dir / "missing.bin").string();
    // The directory covers a path that exists but cannot be read as a file. The texts after the
    // path are the system's own error descriptions, compared to the letter.
    const std::pair<std::string, std::string> cases[] = {
        {missing, "cannot read " + missing + ": No such file or directory\n"},
        {dir.string(), "cannot read " + dir.string() + ": Is a directory\n"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        const RunResult result = Run(Quoted(path));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.err, "tiravel-decode: " + reason);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(DecodeTool, help_showsUsageAndExits0) {
    const RunResult result = Run("--help");
    EXPECT_EQ(result.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Requested help belongs on standard output, whereas bad usage is reported on standard error.
    EXPECT_EQ(result.out.rfind("usage: tiravel-decode", 0), 0u) << result.out;
}

} // namespace
