/*
 * Judges a folder path in two stages: first the text alone, then what the file system holds there.
 * An existing entry is decided by its own type, owner and mode; a missing one by the nearest
 * ancestor that exists.
 */
#include "login/LauncherFolders.h"

#include "core/String.h"

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace hvn {

namespace {

// Compares whole components, so "/a/../b" is caught while "/a/..b" passes.
bool HasParentComponent(std::string_view path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

bool IsOwnPrivateDirectory(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool IsAcceptableLauncherFolder(const String& path)
{
    std::string_view text(path.CStr(), path.Length());
    if (text.empty() || text.front() != '/' || text.size() >= PATH_MAX)
        return false;
    // The system calls below stop at a 0 byte and would check a shorter path than the text holds.
    if (text.find('\0') != std::string_view::npos || HasParentComponent(text))
        return false;

    struct stat info {};
    if (::lstat(path.CStr(), &info) == 0)
        return IsOwnPrivateDirectory(info);
    if (errno != ENOENT)
        return false;

    // Not there yet: it will be made inside the nearest ancestor that exists.
    std::string ancestor(text);
    // For "/home/u/new/cache" this tries "/home/u/new", then "/home/u". The root keeps its slash,
    // so "/cache" leads to "/" and not to an empty path.
    while (true) {
        size_t slash = ancestor.find_last_of('/');
        ancestor.resize(slash == 0 ? 1 : slash);
        if (::stat(ancestor.c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) && ::access(ancestor.c_str(), W_OK | X_OK) == 0;
        if (errno != ENOENT || ancestor == "/")
            return false;
    }
}

} // namespace hvn
