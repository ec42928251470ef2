/*
 * Turns a finished run's record into one line of key=value text and appends it to a log of bounded
 * size. AppendRunLog drives the order: create the folder, move a full log aside, open, write,
 * close. Any failing step ends the attempt and leaves its reason for GetLastError. The formatting
 * half, RunLogLine and its helpers, touches no file, so the same record and time give the same
 * line within one time zone setting.
 */
#include "app/RunLog.h"

#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty value counts too, so it shows as "" and not as a bare key=. Bytes from 0x80 up do not,
// which leaves UTF-8 names readable.
bool NeedsQuotes(const std::string& value) {
    if (value.empty())
        return true;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\')
            return true;
    }
    return false;
}

// A line break inside a value becomes \x0a, so a record can't spill onto a second line: a "b"
// gives "a \"b\"".
std::string Field(const char* key, const std::string& value) {
    std::string text = std::string(" ") + key + "=";
    if (!NeedsQuotes(value))
        return text + value;
    text += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return text + '"';
}

// 2026-12-20T10:15:03+01:00
std::string LocalTimeIso8601(std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &parts);
    // strftime gives the offset as +0100.
    const std::string text = stamp;
    // A 24-character stamp ending in +0100 is cut at 22, giving +01 and 00.
    const size_t minutes = text.size() - 2;
    return text.substr(0, minutes) + ":" + text.substr(minutes);
}

// An empty ClearRefused means sent only once ClearAsked is known to be true, hence the order of
// the tests.
std::string ClearOutcome(const TRunRecord& run) {
    if (!run.ClearAsked)
        return "not-asked";
    if (!run.ClearRefused)
        return "sent";
    return *run.ClearRefused == TClearRefusal::ReadoutIncomplete ? "not-sent:read-out-incomplete"
                                                                 : "not-sent:write-failed";
}

// Past the bound, the file becomes the one old file kept.
bool RotateWhenFull(const std::string& path) {
    struct stat info {};
    // A failing stat is no error here: a log not yet created has nothing to move. The size is
    // tested before the append, so a log may end up past the bound by its last line.
    if (stat(path.c_str(), &info) != 0 || static_cast<uint64_t>(info.st_size) <= RunLogLimitBytes)
        return true;
    return std::rename(path.c_str(), (path + ".1").c_str()) == 0;
}

bool WriteWhole(int fd, const std::string& text) {
    // write may take only part of the text, so the loop goes on from what is done and repeats a
    // call a signal interrupted.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Call it straight after the failing step, while errno still holds that step's reason.
bool Failed() {
    SetLastError(errno);
    return false;
}

} // namespace

std::string RunLogPath() {
    return XdgBaseFolder("XDG_STATE_HOME", "/.local/state") + "/tiravel/tiravel.log";
}

std::string RunLogLine(const TRunRecord& run, std::time_t when) {
    std::string line = LocalTimeIso8601(when);
    line += Field("port", run.Port);
    line += Field("file", run.OutputFile);
    line += Field("records", std::to_string(run.RecordsSaved));
    line += Field("bytes", std::to_string(run.BytesSaved));
    line += Field("clear", ClearOutcome(run));
    line += Field("exit", std::to_string(run.ExitCode));
    for (const std::string& note : run.Notes)
        line += Field("note", note);
    return line;
}

bool AppendRunLog(const TRunRecord& run) {
    const std::string path = RunLogPath();
    if (!CreateFolders(ParentFolder(path)) || !RotateWhenFull(path))
        return Failed();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return Failed();
    const bool written = WriteWhole(fd, RunLogLine(run, std::time(nullptr)) + "\n");
    // close may overwrite errno, so the write's reason is kept first.
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) {
        SetLastError(error);
        return false;
    }
    return closed || Failed();
}
