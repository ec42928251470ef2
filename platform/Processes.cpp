/*
 * Finds the processes that use a file by comparing device and inode numbers, so another path that
 * leads to the same file matches too. ProcessesUsingFile takes the numbers from stat, gathers
 * process ids from the lock table and from the descriptor folders under /proc, then merges both
 * lists and looks up the command names. Processes may end while this runs, so a result describes a
 * moment already past.
 */
#include "platform/Processes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct FileIdentity {
    dev_t Device;
    ino_t Inode;
};

bool SameFile(const struct stat& info, const FileIdentity& file) {
    return info.st_dev == file.Device && info.st_ino == file.Inode;
}

// A process id from a folder name of /proc; 0 for any other name.
int PidOfName(const char* name) {
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    // The whole name has to be a number: "1234" gives 1234, while "12ab" stops at the 'a' and
    // "self" converts nothing, so both give 0.
    return end != name && *end == '\0' && pid > 0 ? static_cast<int>(pid) : 0;
}

// One line of /proc/locks, "1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF", names the
// holder's pid and the locked file as major:minor:inode (device numbers in hex). Lines
// with "->" are waiters, which hold nothing.
bool LineLocksFile(const std::string& line, const FileIdentity& file, int& pid) {
    std::istringstream fields(line);
    std::string number, type, mode, access, where;
    fields >> number >> type;
    // In a waiter's line the arrow stands where the type would be.
    if (type == "->")
        return false;
    fields >> mode >> access >> pid >> where;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    // "00:1b:3" gives major 0, minor 27 and inode 3, the inode being decimal. A line with too few
    // fields leaves the stream failed and counts as no match.
    if (!fields || std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3)
        return false;
    return makedev(major, minor) == file.Device && inode == file.Inode;
}

std::vector<int> LockHolders(const FileIdentity& file) {
    std::vector<int> pids;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        int pid = 0;
        // An open file description lock is listed with pid -1, since no single process owns it.
        if (LineLocksFile(line, file, pid) && pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

bool HasFileOpen(int pid, const FileIdentity& file) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds)
        return false; // gone, or not ours to look at
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        struct stat info {};
        // With flags 0 fstatat follows the descriptor's link to the open file; examining the link
        // itself would never match.
        if (entry->d_name[0] != '.' && fstatat(dirfd(fds), entry->d_name, &info, 0) == 0 &&
            SameFile(info, file)) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

std::vector<int> OpenHolders(const FileIdentity& file) {
    std::vector<int> pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = readdir(proc)) {
        const int pid = PidOfName(entry->d_name);
        if (pid > 0 && HasFileOpen(pid, file))
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

std::string CommandOf(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    // getline drops the line feed that ends the name; if the process is gone, the name stays
    // empty.
    std::getline(comm, command);
    return command;
}

} // namespace

std::vector<TProcessInfo> ProcessesUsingFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    const FileIdentity file{info.st_dev, info.st_ino};
    std::vector<int> pids = LockHolders(file);
    const std::vector<int> openers = OpenHolders(file);
    pids.insert(pids.end(), openers.begin(), openers.end());
    // unique removes only equal neighbours, so the sort must come first: holders 7, 3 and opener 3
    // become 3, 7.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<TProcessInfo> processes;
    for (const int pid : pids)
        if (pid != getpid())
            processes.push_back({pid, CommandOf(pid)});
    return processes;
}

std::string FileGroupName(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return "";
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A return of 0 with a null result means that no group has this id, so both are tested.
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(info.st_gid);
}
