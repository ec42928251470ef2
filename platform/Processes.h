#pragma once
// What the system tells about who else uses a file: the processes that hold a lock on
// it or have it open, and the group that owns it. Serial ports are files too, so this
// names the program that holds a port.

#include <string>
#include <vector>

struct TProcessInfo {
    int Pid = 0;
    std::string Command; // the program's name as the system keeps it (/proc/PID/comm)
    bool operator==(const TProcessInfo&) const = default;
};

// The processes other than this one that hold a lock on the file (/proc/locks) or have
// it open (/proc/*/fd), each once, sorted by process id. Processes the system hides
// from this user (those of other users, for a user without privileges) are missing;
// empty when the file does not exist.
std::vector<TProcessInfo> ProcessesUsingFile(const std::string& path);

// The name of the group that owns the file, its number when the group has no name, ""
// when the file cannot be examined.
std::string FileGroupName(const std::string& path);
