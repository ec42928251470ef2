/*
 * Forks the simulator with its stdin and stdout on two pipes; the constructor returns only once
 * the child has printed a line, which becomes the device path. Nothing is written to the stdin
 * pipe: its closing is the child's sign to leave. Kill, Stop and the destructor share End, which
 * signals, reaps and closes.
 */
#pragma once
// Runs tiravel-devsim on a pseudo-terminal for a test or benchmark and ends it again.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class DevsimProcess {
public:
    // Starts the simulator with the arguments given; --exit-on-stdin-eof is added, so it
    // also ends when this process dies without cleaning up.
    DevsimProcess(const std::string& executable, std::vector<std::string> arguments) {
        int toChild[2], fromChild[2];
        // Close-on-exec keeps these descriptors out of the simulator; dup2 clears the flag on its
        // stdin and stdout. A child holding toChild[1] itself would never see its input end.
        if (pipe2(toChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            closeBoth(toChild);
            throw std::runtime_error("pipe failed");
        }
        arguments.insert(arguments.begin(), executable);
        arguments.push_back("--exit-on-stdin-eof");
        std::vector<char*> argv;
        // Pointers are taken after the last insertion, since a growing vector would move the
        // strings.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            execv(executable.c_str(), argv.data());
            _exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        FStdin = toChild[1];
        FStdout = fromChild[0];
        // Checked only after the pipe ends are stored, so that Stop closes them; no destructor
        // runs when a constructor throws.
        if (FPid < 0) {
            Stop();
            throw std::runtime_error("fork failed");
        }
        FPath = readLine();
        if (FPath.empty()) {
            Stop();
            throw std::runtime_error("tiravel-devsim printed no device path");
        }
    }
    ~DevsimProcess() { Stop(); }
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    // The device the tool connects to.
    const std::string& Path() const { return FPath; }

    // Ends the simulator abruptly, as when the device is unplugged.
    void Kill() { End(SIGKILL); }
    void Stop() { End(SIGTERM); }

private:
    static void closeBoth(int fds[2]) {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // Reads single bytes up to the newline, for at most 60 seconds; an empty result makes the
    // constructor throw.
    std::string readLine() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{FStdout, POLLIN, 0};
            if (poll(&entry, 1, 1000) <= 0)
                continue;
            char c;
            const ssize_t n = ::read(FStdout, &c, 1);
            if (n <= 0 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    void End(int signal) {
        if (FPid > 0) {
            kill(FPid, signal);
            int status = 0;
            while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
            }
            // With -1 here and in the descriptors, a second call does nothing.
            FPid = -1;
        }
        for (int* fd : {&FStdin, &FStdout}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    pid_t FPid = -1;
    int FStdin = -1;
    int FStdout = -1;
    std::string FPath;
};
