/*
 * Converts between text and integers and wraps POSIX file calls, with FailWith storing a failure's
 * error code in a per-thread variable that GetLastError reads. FileOpen and FileCreate pass their
 * new descriptor through LockedOrClosed, so the caller receives a handle only with its lock held.
 * A successful call leaves the stored error unchanged, so the value is meaningful only right after
 * a failure. Unusable integer text is reported by throwing EConvertError instead.
 */
#include "platform/SysUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character IsHexDigit has accepted: whatever is not 0-9 or a-f is computed as A-F.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

[[noreturn]] void RejectInteger(const AnsiString& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

// Length of a hexadecimal prefix at pos, 0 when there is none.
size_t HexPrefixLength(const AnsiString& text, size_t pos) {
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X'))
        return 1;
    // "0" or "05" has no prefix here and stays decimal.
    if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
        return 2;
    return 0;
}

thread_local int lastError = 0;

// For the calls that report a failure with -1.
int64_t FailWith(int error) {
    SetLastError(error);
    return -1;
}

int LockedOrClosed(int fd) {
    if (fd < 0)
        return static_cast<int>(FailWith(errno));
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the caller.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may overwrite errno, so the reason flock failed is saved first.
        const int error = errno;
        close(fd);
        return static_cast<int>(FailWith(error));
    }
    return fd;
}

} // namespace

int GetLastError() {
    return lastError;
}

void SetLastError(int error) {
    lastError = error;
}

AnsiString SysErrorMessage(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

int32_t StrToInt(const AnsiString& text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t prefix = HexPrefixLength(text, pos);
    const bool hex = prefix > 0;
    pos += prefix;
    // Empty or blank text, a lone sign and a prefix without digits ("0x") all end here.
    if (pos == text.size())
        RejectInteger(text);

    // Hexadecimal texts may spell the full 32-bit pattern ($FFFFFFFF is -1); decimal
    // texts must fit a signed 32-bit value.
    const int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9'))
            RejectInteger(text);
        value = value * (hex ? 16 : 10) + (hex ? HexValue(c) : c - '0');
        // Checked after every digit, so value never exceeds limit * 16 + 15 and even a very long
        // text cannot overflow 64 bits.
        if (value > limit)
            RejectInteger(text);
    }
    // The bit pattern is reinterpreted before the sign applies: "$FFFFFFFE" gives -2 and
    // "-$FFFFFFFE" gives 2.
    if (hex)
        value = static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int32_t>(negative ? -value : value);
}

AnsiString IntToStr(int64_t value) {
    return std::to_string(value);
}

AnsiString ExtractFileName(const AnsiString& path) {
    // A '/' does not separate: "C:\logs\a.txt" gives "a.txt", while "logs/a.txt" comes back whole.
    const size_t cut = path.find_last_of("\\:");
    return cut == AnsiString::npos ? path : path.substr(cut + 1);
}

bool FileExists(const AnsiString& name) {
    struct stat info {};
    return !name.empty() && stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int FileOpen(const AnsiString& name, int mode) {
    static constexpr int AccessFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    // mode indexes AccessFlags, so it must be in range before the lookup.
    if (mode < 0 || mode > 2)
        return static_cast<int>(FailWith(EINVAL));
    return LockedOrClosed(open(name.c_str(), AccessFlags[mode] | O_CLOEXEC | O_NOCTTY));
}

int FileCreate(const AnsiString& name) {
    return LockedOrClosed(
        open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
}

int64_t FileSeek(int handle, int64_t offset, int origin) {
    static constexpr int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2)
        return FailWith(EINVAL);
    const off_t position = lseek(handle, offset, Whence[origin]);
    return position < 0 ? FailWith(errno) : position;
}

int64_t FileWrite(int handle, const void* buffer, int64_t count) {
    if (handle < 0)
        return FailWith(EBADF);
    if (count < 0)
        return FailWith(EINVAL);
    const char* bytes = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = write(handle, bytes + done, static_cast<size_t>(count - done));
        // A signal arrived before any byte was taken; the same remainder is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes accepted by earlier rounds stay in the file although the result is -1.
        if (n < 0)
            return FailWith(errno);
        if (n == 0) // a write that takes nothing would never end
            return FailWith(EIO);
        done += n;
    }
    return done;
}

bool FileFlush(int handle) {
    // FailWith returns -1, so the comparison yields false while the error is stored.
    if (handle < 0)
        return FailWith(EBADF) == 0;
    if (fdatasync(handle) != 0)
        return FailWith(errno) == 0;
    return true;
}

void FileClose(int handle) {
    // The -1 of a failed open is ignored, leaving that open's error readable.
    if (handle >= 0 && close(handle) != 0)
        SetLastError(errno);
}
