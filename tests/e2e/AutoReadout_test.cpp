// The main job as a scheduled task runs it: `tiravel x` against the device simulator at
// 19200 baud in 32-byte chunks, with its own settings hive. The output file must hold
// exactly what tiravel-decode makes of the device's read-out, the device must have
// received the read frame and then the clear frame, and its memory must be empty.

#include "CommandFrames.h"
#include "DevsimProcess.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ProcessResult {
    bool Exited = false; // false: killed after the time limit
    int Status = -1;
    std::chrono::milliseconds Elapsed{0};
};

// Runs a program with extra environment variables, its standard output to a file, and
// kills it when it has not ended within the limit.
ProcessResult runProcess(std::vector<std::string> argv,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const fs::path& stdoutFile, std::chrono::seconds limit) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        const int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
            dup2(out, STDOUT_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    ProcessResult result;
    if (pid < 0)
        return result;
    int status = 0;
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.Exited = WIFEXITED(status);
            result.Status = result.Exited ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() - start > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(20000);
    }
    result.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

// The far end of the device's pseudo-terminal, as a raw line.
class RawLine {
public:
    explicit RawLine(const std::string& path)
        : FFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (FFd < 0)
            throw std::runtime_error("cannot open " + path);
        termios settings{};
        tcgetattr(FFd, &settings);
        cfmakeraw(&settings);
        tcsetattr(FFd, TCSANOW, &settings);
    }
    ~RawLine() { close(FFd); }
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    void Send(char letter) {
        const std::string frame = BuildCommandFrame(letter).Bytes();
        ASSERT_EQ(write(FFd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Everything that arrives until the line has been quiet for a second.
    std::string ReadUntilQuiet() {
        std::string received;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < deadline) {
            pollfd entry{FFd, POLLIN, 0};
            if (poll(&entry, 1, 1000) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(FFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    }

private:
    int FFd;
};

class AutoReadout : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir / "config" / "tiravel"); }

    std::vector<std::string> devsimArguments(std::vector<std::string> extra) const {
        std::vector<std::string> args{"--records", TIRAVEL_E2E_RECORDS, "--serial", "E2E00042"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // The read-out the device sends for its records, captured from a second simulator
    // with the same memory.
    std::string capturedReadout() const {
        DevsimProcess device(TIRAVEL_DEVSIM, devsimArguments({"--fast"}));
        RawLine line(device.Path());
        line.Send(ReadDataLetter);
        return line.ReadUntilQuiet();
    }

    void writeHive(const std::string& port, const fs::path& output) const {
        std::string hive = "REGEDIT4\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Ardune\\Ostrun\\Startwerte]\r\n";
        hive += "\"Datendatei\"=\"" + output.string() + "\"\r\n";
        hive += "\"COM\"=dword:00000000\r\n\"Datenformat\"=dword:00000001\r\n";
        hive += "\"Com_port\"=\"" + port + "\"\r\n";
        hive += "\"Anzahl_zeigen\"=dword:00000001\r\n\"Geraetnr_zeigen\"=dword:00000001\r\n"
                "\"Datum_anzeigen\"=dword:00000001\r\n";
        writeFile(dir / "config" / "tiravel" / "HKEY_CURRENT_USER.reg", hive);
    }

    TestFolder folder{"tiravel-e2e"};
    const fs::path dir = folder.Path();
};

std::vector<std::string> loggedLetters(const std::string& log) {
    std::vector<std::string> letters;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        letters.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return letters;
}

struct DeviceCase {
    const char* Name;
    std::vector<std::string> Quirks; // further options of the simulator
    bool Cleared;                    // the run erases the device
};

TEST_F(AutoReadout, readThenClear_onlyWhenTheWholeReadoutIsSaved) {
    const std::string readout = capturedReadout();
    ASSERT_GT(readout.size(), 100u);
    writeFile(dir / "readout.raw", readout);
    const ProcessResult decoded = runProcess(
        {TIRAVEL_DECODE, "--serial", "--count", "--date", (dir / "readout.raw").string()}, {},
        dir / "expected.txt", std::chrono::seconds(60));
    ASSERT_TRUE(decoded.Exited);
    ASSERT_EQ(decoded.Status, 0);
    const std::string expected = readFile(dir / "expected.txt");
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
        writeHive(device.Path(), output);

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
