#pragma once
// What the end-to-end tests of the programs share: running a program with its own
// environment and a time limit, the far end of the simulator's line, the settings hive
// of an automatic run, and the device's read-out as tiravel-decode turns it into the
// output file's contents.

#include "protocol/CommandFrames.h"
#include "tests/support/DevsimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace autorun {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ProcessResult {
    bool Exited = false; // false: killed after the time limit
    int Status = -1;
    std::chrono::milliseconds Elapsed{0};
};

// Runs a program with extra environment variables, its standard output to a file (and
// its standard error, when stderrFile is given), and kills it when it has not ended
// within the limit.
inline ProcessResult runProcess(std::vector<std::string> argv,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const fs::path& stdoutFile, std::chrono::seconds limit,
                                const fs::path& stderrFile = {}) {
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
        if (!stderrFile.empty()) {
            const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0)
                dup2(err, STDERR_FILENO);
        }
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

// The letters of the frames the simulator logged, in order.
inline std::vector<std::string> loggedLetters(const std::string& log) {
    std::vector<std::string> letters;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        letters.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return letters;
}

// The read-out the device sends for its records, captured from a simulator of its own.
inline std::string capturedReadout(const std::string& devsim, std::vector<std::string> arguments) {
    arguments.push_back("--fast");
    DevsimProcess device(devsim, std::move(arguments));
    RawLine line(device.Path());
    line.Send(ReadDataLetter);
    return line.ReadUntilQuiet();
}

// What the output file must hold after the read-out in text format with all three
// display options, as tiravel-decode makes it; empty when it cannot.
inline std::string decodedReadout(const std::string& decoder, const std::string& readout,
                                  const fs::path& dir) {
    writeFile(dir / "readout.raw", readout);
    const ProcessResult decoded =
        runProcess({decoder, "--serial", "--count", "--date", (dir / "readout.raw").string()}, {},
                   dir / "expected.txt", std::chrono::seconds(60));
    if (!decoded.Exited || decoded.Status != 0)
        return std::string();
    return readFile(dir / "expected.txt");
}

// The settings of an automatic run on the given port into the given output file, in text
// format with all three display options, in configHome/tiravel/HKEY_CURRENT_USER.reg.
inline void writeHive(const fs::path& configHome, const std::string& port, const fs::path& output) {
    fs::create_directories(configHome / "tiravel");
    std::string hive = "REGEDIT4\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Ardune\\Ostrun\\Startwerte]\r\n";
    hive += "\"Datendatei\"=\"" + output.string() + "\"\r\n";
    hive += "\"COM\"=dword:00000000\r\n\"Datenformat\"=dword:00000001\r\n";
    hive += "\"Com_port\"=\"" + port + "\"\r\n";
    hive += "\"Anzahl_zeigen\"=dword:00000001\r\n\"Geraetnr_zeigen\"=dword:00000001\r\n"
            "\"Datum_anzeigen\"=dword:00000001\r\n";
    writeFile(configHome / "tiravel" / "HKEY_CURRENT_USER.reg", hive);
}

} // namespace autorun
