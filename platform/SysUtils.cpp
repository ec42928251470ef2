#include "SysUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

[[noreturn]] void rejectInteger(const AnsiString& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

// Length of a hexadecimal prefix at pos, 0 when there is none.
size_t hexPrefixLength(const AnsiString& text, size_t pos) {
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X'))
        return 1;
    if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
        return 2;
    return 0;
}

int lockedOrClosed(int fd) {
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int32_t StrToInt(const AnsiString& text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t prefix = hexPrefixLength(text, pos);
    const bool hex = prefix > 0;
    pos += prefix;
    if (pos == text.size())
        rejectInteger(text);

    // Hexadecimal texts may spell the full 32-bit pattern ($FFFFFFFF is -1); decimal
    // texts must fit a signed 32-bit value.
    const int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (hex ? !isHexDigit(c) : !(c >= '0' && c <= '9'))
            rejectInteger(text);
        value = value * (hex ? 16 : 10) + (hex ? hexValue(c) : c - '0');
        if (value > limit)
            rejectInteger(text);
    }
    if (hex)
        value = static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int32_t>(negative ? -value : value);
}

AnsiString IntToStr(int64_t value) {
    return std::to_string(value);
}

AnsiString ExtractFileName(const AnsiString& path) {
    const size_t cut = path.find_last_of("\\:");
    return cut == AnsiString::npos ? path : path.substr(cut + 1);
}

bool FileExists(const AnsiString& name) {
    struct stat info {};
    return !name.empty() && stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int FileOpen(const AnsiString& name, int mode) {
    static constexpr int accessFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    if (mode < 0 || mode > 2)
        return -1;
    return lockedOrClosed(open(name.c_str(), accessFlags[mode] | O_CLOEXEC | O_NOCTTY));
}

int FileCreate(const AnsiString& name) {
    return lockedOrClosed(
        open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
}

int64_t FileSeek(int handle, int64_t offset, int origin) {
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2)
        return -1;
    return lseek(handle, offset, whence[origin]);
}

int64_t FileWrite(int handle, const void* buffer, int64_t count) {
    if (handle < 0 || count < 0)
        return -1;
    const char* bytes = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = write(handle, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += n;
    }
    return done;
}

bool FileFlush(int handle) {
    return handle >= 0 && fdatasync(handle) == 0;
}

void FileClose(int handle) {
    if (handle >= 0)
        close(handle);
}
