#include "platform/HiveFile.h"

#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace hive {
namespace {

constexpr const char* HiveFileName = "HKEY_CURRENT_USER.reg";
constexpr std::string_view EmptyHiveText = "REGEDIT4\r\n\r\n";
constexpr std::string_view TemporaryInfix = ".tmp-";

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : FFd(fd) {}
    ~FileDescriptor() {
        if (FFd >= 0)
            ::close(FFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return FFd; }
    // Closes now, so that an error of the close itself is seen.
    bool Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

// The file a change replaces: the target of a symbolic link, so that a linked hive
// stays linked.
std::string ReplacedFile(const HiveLocation& where) {
    struct stat st {};
    if (lstat(where.File.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return where.File;
    char* resolved = realpath(where.File.c_str(), nullptr);
    if (!resolved)
        return where.File;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Each false leaves errno telling why, as the system calls do.
bool Refused(int error) {
    errno = error;
    return false;
}

bool WritableFolder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return Refused(ENOTDIR);
    return access(path.c_str(), W_OK | X_OK) == 0;
}

// A file that is absent, or a regular file that can be read and written.
bool AbsentOrReadWrite(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return Refused(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return access(path.c_str(), R_OK | W_OK) == 0;
}

// For a folder still to be created: its nearest existing ancestor must be a folder
// that can be written.
bool FolderCreatable(std::string path) {
    struct stat st {};
    while (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || path == "/")
            return false;
        path = ParentFolder(path);
    }
    return WritableFolder(path);
}

std::string ReadAll(int fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        ThrowErrno("cannot examine " + path);
    if (!S_ISREG(st.st_mode))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path + " is not a regular file");
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t filled = 0;
    for (;;) {
        if (filled == text.size())
            text.resize(text.size() + 4096);
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ThrowErrno("cannot read " + path);
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    text.resize(filled);
    return text;
}

void WriteAll(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            ThrowErrno("cannot write " + path);
        text.remove_prefix(static_cast<size_t>(put));
    }
}

class Validator : public HiveVisitor {
    void Section(std::string_view) override {}
    void KeyDeletion(std::string_view) override {}
    void ValueLine(const ValueToken&) override {}
};

bool IsHive(std::string_view text) {
    Validator validator;
    return ParseHiveText(text, validator);
}

class HiveLock {
public:
    explicit HiveLock(const HiveLocation& where)
        : FFd(::open(where.Lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (FFd.Get() < 0)
            ThrowErrno("cannot open " + where.Lock);
        while (flock(FFd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                ThrowErrno("cannot lock " + where.Lock);
        }
    }

private:
    FileDescriptor FFd; // closing it releases the lock
};

std::string UtcStamp(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    return stamp;
}

// Renames without replacing; false when the name is taken.
bool RenameToFreeName(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        ThrowErrno("cannot move " + from + " aside");
    // A file system without the no-replace flag; the lock keeps other writers out.
    if (access(to.c_str(), F_OK) == 0)
        return false;
    if (std::rename(from.c_str(), to.c_str()) != 0)
        ThrowErrno("cannot move " + from + " aside");
    return true;
}

// Caller holds the lock and has found that the file is not a hive.
void MoveAsideLocked(const HiveLocation& where) {
    const std::string file = ReplacedFile(where);
    const std::string base = file + ".bad-" + UtcStamp(std::time(nullptr));
    for (int attempt = 1;; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (RenameToFreeName(file, name))
            return;
    }
}

// Under the lock, so that no writer is between reading and renaming; the file is looked
// at again there, since a writer may have replaced it meanwhile.
void MoveAsideWhenNotHive(const HiveLocation& where) {
    try {
        HiveLock lock(where);
        const auto text = ReadHiveText(where);
        if (text && !IsHive(*text))
            MoveAsideLocked(where);
    } catch (const std::system_error&) {
        // The folder cannot be written: the file stays where it is, and it is never
        // overwritten, since every change takes this road too and fails.
    }
}

// Leftovers of writers that died before their rename; only the lock holder writes
// temporary files, so every one found under the lock is stale.
void RemoveStaleTemporaries(const std::string& file) {
    const std::string folder = ParentFolder(file);
    const std::string prefix = file.substr(folder.size() + 1) + std::string(TemporaryInfix);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (std::string_view(entry->d_name).starts_with(prefix))
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

void FlushFolder(const std::string& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        fsync(fd.Get());
}

void WriteReplacement(const std::string& file, std::string_view text) {
    std::string temporary = file + std::string(TemporaryInfix) + "XXXXXX";
    FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC)); // mode 0600
    if (fd.Get() < 0)
        ThrowErrno("cannot create a file beside " + file);
    try {
        WriteAll(fd.Get(), text, temporary);
        if (fsync(fd.Get()) != 0 || !fd.Close())
            ThrowErrno("cannot flush " + temporary);
        if (std::rename(temporary.c_str(), file.c_str()) != 0)
            ThrowErrno("cannot replace " + file);
    } catch (...) {
        unlink(temporary.c_str());
        throw;
    }
    FlushFolder(ParentFolder(file));
}

} // namespace

HiveLocation CurrentLocation() {
    HiveLocation where;
    where.Folder = XdgBaseFolder("XDG_CONFIG_HOME", "/.config") + "/tiravel";
    where.File = where.Folder + "/" + HiveFileName;
    where.Lock = where.File + ".lock";
    return where;
}

std::optional<std::string> ReadHiveText(const HiveLocation& where) {
    FileDescriptor fd(::open(where.File.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        ThrowErrno("cannot open " + where.File);
    }
    return ReadAll(fd.Get(), where.File);
}

bool HiveWritable(const HiveLocation& where) {
    struct stat st {};
    if (stat(where.Folder.c_str(), &st) != 0)
        return errno == ENOENT && FolderCreatable(where.Folder);
    return WritableFolder(where.Folder) && WritableFolder(ParentFolder(ReplacedFile(where))) &&
           AbsentOrReadWrite(where.File) && AbsentOrReadWrite(where.Lock);
}

KeySnapshot ReadKeyNow(const HiveLocation& where, std::string_view path) {
    auto text = ReadHiveText(where);
    if (!text)
        return *ReadKey(EmptyHiveText, path);
    if (auto snapshot = ReadKey(*text, path))
        return std::move(*snapshot);
    MoveAsideWhenNotHive(where);
    text = ReadHiveText(where);
    if (text) {
        if (auto snapshot = ReadKey(*text, path))
            return std::move(*snapshot);
    }
    return *ReadKey(EmptyHiveText, path);
}

void UpdateHive(const HiveLocation& where, const std::function<bool(Hive&)>& change) {
    if (!CreateFolders(where.Folder))
        ThrowErrno("cannot create " + where.Folder);
    HiveLock lock(where);
    std::optional<Hive> hive;
    if (const auto text = ReadHiveText(where)) {
        hive = ParseHive(*text);
        if (!hive)
            MoveAsideLocked(where);
    }
    if (!hive)
        hive.emplace();
    if (!change(*hive))
        return;
    const std::string file = ReplacedFile(where);
    RemoveStaleTemporaries(file);
    WriteReplacement(file, SerialiseHive(*hive));
}

} // namespace hive
