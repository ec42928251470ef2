#pragma once
// Where the user's files live, and the making of folders for them.

#include <string>

// An XDG base folder: the variable's value when it is an absolute path (a relative one
// is not valid and is ignored, as for every XDG program), else belowHome under the home
// folder ("/.config", "/.local/state"): $HOME, or the password database's entry when
// HOME is unset or empty.
std::string XdgBaseFolder(const char* variable, const char* belowHome);
// The folder part of a slash-separated path: "/" for a name at the root, "." for a
// bare name.
std::string ParentFolder(const std::string& path);
// Makes the folder and its missing parents, each 0700; true when it exists afterwards,
// false with errno telling why.
bool CreateFolders(const std::string& path);
