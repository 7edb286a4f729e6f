/*
 * Wraps POSIX file calls in path helpers and in a File object that owns one descriptor. Failure
 * shows in the return value, and functions with an error pointer also store an errno value there.
 * Renaming falls back to a copy through a temporary file when source and destination lie on
 * different file systems. Directory creation climbs to the nearest existing parent and creates
 * downwards from there, while tree removal works from the deepest entries up.
 */
#include "core/File.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvn {
namespace {

constexpr size_t kCopyBlockSize = 16384;

// Callers that do not need the reason pass null.
void SetError(int* error, int value)
{
    if (error)
        *error = value;
}

// stat follows symbolic links, so a link is judged by its target; a path that cannot be examined
// answers false.
bool ModeHas(const String& path, mode_t type)
{
    struct stat info;
    return stat(path.CStr(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// Copies everything from one descriptor to another: each block read is written with one write,
// and a short write counts as a failure.
bool CopyDescriptor(int from, int to)
{
    char block[kCopyBlockSize];
    for (;;) {
        ssize_t got = read(from, block, sizeof(block));
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        if (write(to, block, size_t(got)) != got)
            return false;
    }
}

// Copies source into a new temporary file beside destination and renames it over destination.
// On any failure the temporary file is removed and destination is left as it was.
bool ReplaceByCopy(const String& source, const String& destination, int* error)
{
    int from = open(source.CStr(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        SetError(error, errno);
        return false;
    }
    // Read from the open descriptor, so the mode belongs to the very file being copied even if the
    // path is replaced meanwhile.
    struct stat sourceInfo;
    if (fstat(from, &sourceInfo) != 0) {
        SetError(error, errno);
        close(from);
        return false;
    }

    // Beside the destination, so the final rename stays on one file system.
    FilePath temporary;
    temporary.Append(destination);
    temporary.AppendCString(".XXXXXX");
    // mkostemp writes the unique name over the six X characters in place, so the later rename and
    // unlink use the real name.
    int to = mkostemp(temporary.Data(), O_CLOEXEC);
    if (to < 0) {
        SetError(error, errno);
        close(from);
        return false;
    }

    bool copied = CopyDescriptor(from, to);
    // Saved before the close below can overwrite errno. EIO stands in when errno is 0, so a failed
    // copy does not report 0.
    int failure = copied ? 0 : (errno != 0 ? errno : EIO);
    close(from);
    // mkostemp creates the file with mode 0600; this gives it the source's permission bits before
    // it becomes visible under the destination name.
    if (copied && fchmod(to, sourceInfo.st_mode & 07777) != 0) {
        copied = false;
        failure = errno;
    }
    // The data must be on disk before the rename makes it the destination.
    if (copied && fsync(to) != 0) {
        copied = false;
        failure = errno;
    }
    // The close comes first in the condition so that it runs after an earlier failure too; its own
    // error counts only when nothing failed before.
    if (close(to) != 0 && copied) {
        copied = false;
        failure = errno;
    }
    // The rename replaces the destination in one step: another process opening it finds the old
    // file or the complete new one.
    if (copied && rename(temporary.CStr(), destination.CStr()) != 0) {
        copied = false;
        failure = errno;
    }
    if (!copied) {
        unlink(temporary.CStr());
        SetError(error, failure);
        return false;
    }
    return true;
}

} // namespace

bool FileExists(const String& path)
{
    if (access(path.CStr(), R_OK | W_OK) == 0)
        return true;
    // A path that is present but not readable and writable still counts as existing, as on a
    // read-only file system.
    return errno == EACCES || errno == EROFS;
}

bool IsDirectory(const String& path)
{
    return ModeHas(path, S_IFDIR);
}

bool IsRegularFile(const String& path)
{
    return ModeHas(path, S_IFREG);
}

bool RemoveEmptyDirectory(const String& path, int* error)
{
    if (!IsDirectory(path)) {
        SetError(error, ENOTDIR);
        return false;
    }
    DIR* directory = opendir(path.CStr());
    // A directory that cannot be opened is treated as not empty and is kept.
    bool empty = directory != nullptr;
    if (directory) {
        while (dirent* entry = readdir(directory)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                empty = false;
                break;
            }
        }
        closedir(directory);
    }
    if (!empty) {
        SetError(error, ENOTEMPTY);
        return false;
    }
    // rmdir itself refuses a directory with entries, so a file created after the scan above is not
    // lost.
    if (rmdir(path.CStr()) != 0) {
        SetError(error, errno);
        return false;
    }
    SetError(error, 0);
    return true;
}

// Empties the directory but leaves path itself in place; the caller removes that. It stops at the
// first failure, and whatever was deleted before then stays deleted.
bool RemoveTree(const String& path, int* error)
{
    SetError(error, 0);
    DIR* directory = opendir(path.CStr());
    if (!directory) {
        SetError(error, errno);
        return false;
    }
    bool removed = true;
    while (dirent* entry = readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        FilePath child = PathJoin(path, entry->d_name);
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems do not fill in the entry type.
            struct stat info;
            // lstat does not follow links, so a link to a directory is removed as a link and its
            // target is not entered. If lstat fails, the entry goes to remove, whose error is
            // reported.
            isDirectory = lstat(child.CStr(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (isDirectory) {
            if (!RemoveTree(child, error)) {
                removed = false;
                break;
            }
            // The recursive call has only emptied the child, so it still has to be removed here.
            if (rmdir(child.CStr()) != 0) {
                SetError(error, errno);
                removed = false;
                break;
            }
        } else if (remove(child.CStr()) != 0) {
            SetError(error, errno);
            removed = false;
            break;
        }
    }
    closedir(directory);
    return removed;
}

// Calls CreateDirectoryWithParents, which calls back for a missing parent. With only a present, a
// request for a/b/c creates a/b first and then a/b/c.
bool EnsureDirectory(const String& path)
{
    return FileExists(path) || CreateDirectoryWithParents(path);
}

bool CreateDirectoryWithParents(const String& path)
{
    FilePath parent = ParentPath(path);
    // Ends the climb: without a parent nothing is created, and the answer is whether the path is
    // already there.
    if (parent.IsEmpty())
        return FileExists(path);
    if (!FileExists(parent) && !EnsureDirectory(parent))
        return false;
    // EEXIST is accepted because another process may create the directory between the check and
    // this call. The process's umask can reduce the 0775 mode.
    if (FileExists(parent) && mkdir(path.CStr(), 0775) != 0 && errno != EEXIST)
        return false;
    return FileExists(path);
}

File::File(const String& path)
    : path_(path)
{
}

File::~File()
{
    Close();
}

bool File::Open(int flags, int* error)
{
    SetError(error, 0);
    if (path_.IsEmpty()) {
        SetError(error, ENOENT);
        return false;
    }
    // The 0600 mode matters only when flags ask for the file to be created.
    int descriptor = open(path_.CStr(), flags, 0600);
    if (descriptor < 0) {
        SetError(error, errno);
        return false;
    }
    // The old descriptor is closed only once the new one is open, so a failed Open leaves the
    // previous file usable.
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = descriptor;
    return true;
}

// May return fewer bytes than asked for. A result of 0 for a nonzero count means end of file when
// error is 0 and failure otherwise, so callers need error to tell them apart.
uint32_t File::Read(void* buffer, uint32_t count, uint32_t* error)
{
    if (error)
        *error = 0;
    ssize_t got = read(descriptor_, buffer, count);
    if (got < 0) {
        if (error)
            *error = static_cast<uint32_t>(errno);
        return 0;
    }
    return static_cast<uint32_t>(got);
}

bool File::Close()
{
    if (descriptor_ < 0)
        return false;
    int result = close(descriptor_);
    // Cleared even when close reports an error: Linux has released the number by then, and closing
    // it again could hit a file opened since.
    descriptor_ = -1;
    return result == 0;
}

bool File::Copy(const String& source, const String& destination, bool overwrite)
{
    if (!overwrite && FileExists(destination))
        return false;
    int from = open(source.CStr(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    // The destination is emptied on opening and written directly, so its old contents are gone
    // even if the copy then fails. ReplaceByCopy is the path that keeps them.
    int to = open(destination.CStr(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (to < 0) {
        close(from);
        return false;
    }
    bool copied = CopyDescriptor(from, to);
    close(from);
    // Some file systems report a delayed write error only at close, so its result decides success
    // too.
    if (close(to) != 0)
        copied = false;
    return copied;
}

bool File::Rename(const String& source, const String& destination, int* error)
{
    if (rename(source.CStr(), destination.CStr()) == 0) {
        SetError(error, 0);
        return true;
    }
    // EXDEV means the two paths are on different file systems, which rename cannot cross; only
    // then is the file copied.
    if (errno != EXDEV) {
        SetError(error, errno);
        return false;
    }
    if (!ReplaceByCopy(source, destination, error))
        return false;
    // The destination is complete; a source that cannot be removed leaves a second copy, which
    // loses nothing.
    unlink(source.CStr());
    SetError(error, 0);
    return true;
}

bool File::RemoveRegular(const String& path, int* error)
{
    // A missing path and a directory both report ENOENT. A link to a regular file passes the
    // check, and remove then deletes the link, not its target.
    if (!IsRegularFile(path)) {
        SetError(error, ENOENT);
        return false;
    }
    if (remove(path.CStr()) != 0) {
        SetError(error, errno);
        return false;
    }
    SetError(error, 0);
    return true;
}

} // namespace hvn
