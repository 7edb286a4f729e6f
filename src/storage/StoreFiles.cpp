/*
 * File and folder helpers for the stores, working on std::string paths. Path and type queries,
 * renames and removals go to the core file functions, with conversion to and from String where
 * needed. Directory creation and private copying are done here with POSIX calls. Operations that
 * can fail for a system reason return 0 or an errno value, while EnsureDirectory answers only yes
 * or no.
 */
#include "storage/StoreFiles.h"

#include "core/File.h"
#include "core/FilePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvn::StoreFiles {

namespace {

std::string ToStd(const String& text)
{
    return std::string(text.Begin(), text.End());
}

bool MakeOneDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), kPrivateFolderMode) == 0)
        return true;
    // Another thread or process may make the folder first, so EEXIST counts as success, but only
    // when a directory and not a file has the name.
    return errno == EEXIST && IsDirectory(path);
}

// A write may take fewer bytes than asked, so the loop advances by what was written until nothing
// is left. Returns 0 or the errno.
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
    return hvn::FileExists(path.c_str());
}

bool IsDirectory(const std::string& path)
{
    return hvn::IsDirectory(path.c_str());
}

bool IsRegularFile(const std::string& path)
{
    return hvn::IsRegularFile(path.c_str());
}

bool EnsureDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    if (FileExists(path))
        return IsDirectory(path);
    // Create every missing parent from the top down.
    for (size_t i = 1; i < path.size(); ++i) {
        // Starting at index 1 skips the root slash, and a doubled slash counts once: "/a//b/c"
        // tries "/a", then "/a//b". Failures are ignored here, since the last IsDirectory gives
        // the answer.
        if (path[i] == '/' && path[i - 1] != '/') {
            std::string parent = path.substr(0, i);
            if (!IsDirectory(parent))
                (void)MakeOneDirectory(parent);
        }
    }
    (void)MakeOneDirectory(path);
    return IsDirectory(path);
}

std::string PathJoin(std::string_view folder, std::string_view name)
{
    return ToStd(hvn::PathJoin(String(folder.data(), folder.data() + folder.size()), String(name.data(), name.data() + name.size())));
}

std::string PathParentDirectory(std::string_view path)
{
    return ToStd(hvn::PathParentDirectory(String(path.data(), path.data() + path.size())));
}

std::string PathFileName(std::string_view path)
{
    return ToStd(hvn::PathFileName(String(path.data(), path.data() + path.size())));
}

int CopyPrivateFile(const std::string& source, const std::string& destination)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    // O_EXCL makes an existing destination fail with EEXIST, so the unlink below can only remove a
    // file this call created.
    int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (out < 0) {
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
    // Close can report a late write error, which counts unless an earlier error is already held.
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
    // Across file systems the copy keeps the source's mode, so a private file stays private.
    int error = 0;
    return File::Rename(source.c_str(), destination.c_str(), &error) ? 0 : error;
}

int RemoveRegularFile(const std::string& path)
{
    int error = 0;
    return File::RemoveRegular(path.c_str(), &error) ? 0 : error;
}

int RemoveEmptyDirectory(const std::string& path)
{
    int error = 0;
    return hvn::RemoveEmptyDirectory(path.c_str(), &error) ? 0 : error;
}

} // namespace hvn::StoreFiles
