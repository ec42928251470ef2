#pragma once
// The per-user hive file on disk: where it lives, reading it, replacing it atomically
// under a lock, and moving a file that is not a hive out of the way.
//
// Readers take no lock: the file is only ever replaced by a rename, so a reader sees
// either the old or the new text, never a mix. Writers hold an exclusive flock on the
// lock file beside the hive for the whole read-change-write, so no change is lost
// between two processes.

#include "platform/HiveFormat.h"

#include <functional>
#include <optional>
#include <string>

namespace hive {

struct HiveLocation {
    std::string Folder; // $XDG_CONFIG_HOME/tiravel
    std::string File;   // folder/HKEY_CURRENT_USER.reg
    std::string Lock;   // file + ".lock"
};

// From the environment as it is now: XDG_CONFIG_HOME, or $HOME/.config when it is
// unset or empty.
HiveLocation CurrentLocation();

// The file's text; nullopt when there is no file. Throws std::system_error when it
// exists but cannot be read.
std::optional<std::string> ReadHiveText(const HiveLocation& where);

// True when a change could be written: the hive (when it exists) and its folder can be
// written, or, for a new hive, the folder can be created. False leaves errno telling why
// (EACCES, EROFS, ENOTDIR, EISDIR, ...).
bool HiveWritable(const HiveLocation& where);

// What the key holds now. A file that is not a hive is moved aside (to
// HKEY_CURRENT_USER.reg.bad-<UTC time>, with -2, -3 … added when that name is taken)
// and the key is read from an empty hive. Throws std::system_error when the file cannot be read.
KeySnapshot ReadKeyNow(const HiveLocation& where, std::string_view path);

// Under the lock: reads the hive (moving a file that is not a hive aside), lets change
// alter it and, when change returns true, writes the result to a temporary file in the
// same folder, flushes it and renames it over the hive (mode 0600). The folder is
// created (mode 0700) when missing. Throws std::system_error when any step fails; the
// hive is then as it was.
void UpdateHive(const HiveLocation& where, const std::function<bool(Hive&)>& change);

} // namespace hive
