#pragma once
// Runs a piece of a test as a user without privileges: root passes every permission
// check, so what a user may not open or write can only be tried by someone else. The
// work runs in a forked child that drops to the user "nobody" (this process keeps its
// rights); without root it runs in the child as the present user.
//
// Fork only while the test process has one thread: the child runs ordinary code.

#include <cerrno>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The ids of the unprivileged user; nullopt when the machine has none.
inline std::optional<std::pair<uid_t, gid_t>> UnprivilegedIds() {
    const passwd* entry = getpwnam("nobody");
    if (!entry)
        return std::nullopt;
    return std::make_pair(entry->pw_uid, entry->pw_gid);
}

// What work returned in the child; nullopt when the child could not drop its rights
// or did not end normally.
inline std::optional<std::string> RunUnprivileged(const std::function<std::string()>& work) {
    const auto ids = UnprivilegedIds();
    if (geteuid() == 0 && !ids)
        return std::nullopt;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(ids->second) != 0 || setuid(ids->first) != 0))
            _exit(2);
        const std::string answer = work();
        for (size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(pipeFds[1], answer.data() + done, answer.size() - done);
            if (n <= 0)
                _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (child < 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}
