/*
 * Resolves per-user base folders from the environment or password database, and makes missing
 * folders from the outermost down.
 */
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

} // namespace

std::string XdgBaseFolder(const char* variable, const char* belowHome) {
    const char* configured = std::getenv(variable);
    if (configured && configured[0] == '/')
        return configured;
    return HomeFolder() + belowHome;
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool CreateFolders(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return true;
    // The recursion must stop at "/" and ".": ParentFolder gives each of them back unchanged, so
    // it would never end.
    if (path != "/" && path != "." && !CreateFolders(ParentFolder(path)))
        return false;
    // EEXIST counts as success, since another process may make the folder between the stat and the
    // mkdir.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}
