#pragma once
// Another program that holds a file: a forked child, under a name of its own, that opens
// the file (and, when asked, takes the exclusive lock the tool's opens take) and keeps
// it until the holder goes.
//
// Fork only while the test process has one thread: the child runs ordinary code.

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class HolderProcess {
public:
    enum class Hold { Open, OpenAndLock };

    HolderProcess(const std::string& path, Hold hold, const char* name = "tiravel-holder") {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            throw std::runtime_error("pipe failed");
        }
        FPid = fork();
        if (FPid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            prctl(PR_SET_NAME, name);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const bool held = fd >= 0 && (hold == Hold::Open || flock(fd, LOCK_EX | LOCK_NB) == 0);
            const char answer = held ? '1' : '0';
            if (::write(ready[1], &answer, 1) != 1 || !held)
                _exit(1);
            char ignored;
            while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        FRelease = release[1];
        char answer = '0';
        const bool told = FPid > 0 && ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        if (!told || answer != '1') {
            End();
            throw std::runtime_error("the holder could not open " + path);
        }
    }
    ~HolderProcess() { End(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    int Pid() const { return FPid; }

private:
    void End() {
        if (FRelease >= 0)
            ::close(FRelease); // the child's read ends, and so does the child
        FRelease = -1;
        if (FPid > 0) {
            int status = 0;
            while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        FPid = -1;
    }

    pid_t FPid = -1;
    int FRelease = -1;
};
