/*
 * Thin helpers over POSIX file calls, plus splitting and joining of paths. The copying, renaming
 * and removing functions return 0 or an errno value, while the checks and EnsureDirectory return a
 * bool. RenameFile falls back on CopyPrivateFile when the two paths lie on different file systems,
 * and EnsureDirectory builds a path one folder at a time. No state is kept between calls.
 */
#include "settings/StoreFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvn::StoreFiles {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\' || c == ':';
}

// Index of the last separator of the path, ignoring one at the very end; npos when none.
size_t LastSeparator(std::string_view path, bool dropTrailing)
{
    size_t end = path.size();
    // Drops a single trailing separator, so "a/b/" is searched as "a/b" and the result is index 1.
    if (dropTrailing && end > 0 && IsSeparator(path[end - 1]))
        --end;
    // i stays one above the index tested, which lets the unsigned counter end at 0 without
    // wrapping.
    for (size_t i = end; i > 0; --i) {
        if (IsSeparator(path[i - 1]))
            return i - 1;
    }
    return std::string_view::npos;
}

bool MakeOneDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), kPrivateFolderMode) == 0)
        return true;
    // A folder that exists already, perhaps made by another process in the meantime, is a success;
    // a file of that name is not.
    return errno == EEXIST && IsDirectory(path);
}

// write may take fewer bytes than asked, so the loop advances by what was taken, and it retries
// when a signal interrupts.
int WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

bool FileExists(const std::string& path)
{
    if (access(path.c_str(), R_OK | W_OK) == 0)
        return true;
    // A file that is there but lacks the read or write permission, or lies on a read-only file
    // system, still exists.
    return errno == EACCES || errno == EROFS;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EnsureDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    if (FileExists(path))
        return IsDirectory(path);
    // Create every missing parent from the top down.
    for (size_t i = 1; i < path.size(); ++i) {
        // Starting at 1 skips the root slash, and doubled slashes count once: "/a//b/c" tries "/a"
        // and then "/a//b". Failures here are ignored, as the final check decides.
        if (path[i] == '/' && path[i - 1] != '/') {
            std::string parent = path.substr(0, i);
            if (!IsDirectory(parent))
                (void)MakeOneDirectory(parent);
        }
    }
    (void)MakeOneDirectory(path);
    return IsDirectory(path);
}

// An empty folder gives the name alone, with no leading slash.
std::string PathJoin(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out.push_back('/');
    out.append(name);
    return out;
}

std::string PathParentDirectory(std::string_view path)
{
    size_t at = LastSeparator(path, true);
    if (at == std::string_view::npos)
        return {};
    return std::string(path.substr(0, at));
}

// A trailing separator is not dropped here, so "a/b/" gives an empty name.
std::string PathFileName(std::string_view path)
{
    size_t at = LastSeparator(path, false);
    if (at == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(at + 1));
}

int CopyPrivateFile(const std::string& source, const std::string& destination)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    // O_EXCL refuses an existing destination with EEXIST, so the unlink after a failed copy
    // removes only a file created here.
    int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (out < 0) {
        // Saved first, because close may change errno.
        int error = errno;
        close(in);
        return error;
    }
    int error = 0;
    char buffer[16 * 1024];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        error = WriteAll(out, buffer, static_cast<size_t>(n));
        if (error != 0)
            break;
    }
    // close can report a write error that came late; it counts only when nothing failed earlier.
    if (close(out) != 0 && error == 0)
        error = errno;
    close(in);
    // A partial copy must not pass for the real file later.
    if (error != 0)
        unlink(destination.c_str());
    return error;
}

int RenameFile(const std::string& source, const std::string& destination)
{
    if (rename(source.c_str(), destination.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return errno;
    // Across file systems: copy beside the destination first, then rename over it, so the old
    // destination survives a failed copy.
    std::string temporary = destination + ".moving";
    // A leftover from an interrupted move would make the exclusive create in CopyPrivateFile fail.
    unlink(temporary.c_str());
    int error = CopyPrivateFile(source, temporary);
    if (error != 0)
        return error;
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return error;
    }
    // The destination is complete by now, so the move counts as done even if the source cannot be
    // removed.
    unlink(source.c_str());
    return 0;
}

int RemoveRegularFile(const std::string& path)
{
    if (!IsRegularFile(path))
        return ENOENT;
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

// A missing path also gives ENOTDIR; rmdir itself refuses a folder that still has entries.
int RemoveEmptyDirectory(const std::string& path)
{
    if (!IsDirectory(path))
        return ENOTDIR;
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

} // namespace hvn::StoreFiles
