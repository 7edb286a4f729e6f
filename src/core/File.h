#pragma once
// Thin operations over the POSIX file system. Failures answer false and, where an operation takes
// an error out-parameter (optional, may be null), leave the C library's error number there; 0
// means success.

#include "core/FilePath.h"
#include "core/String.h"

#include <cstdint>

namespace hvn {

// True when the path may be read and written, or exists without those rights.
[[nodiscard]] bool FileExists(const String& path);
[[nodiscard]] bool IsDirectory(const String& path);
[[nodiscard]] bool IsRegularFile(const String& path);

// Removes a directory that holds nothing; ENOTDIR for something else, ENOTEMPTY when it holds
// entries or cannot be read.
[[nodiscard]] bool RemoveEmptyDirectory(const String& path, int* error);

// Removes everything inside a directory and leaves the directory itself. Answers false, with the
// error number, when the directory cannot be read or anything in it cannot be removed.
[[nodiscard]] bool RemoveTree(const String& path, int* error);

// True when the path exists; otherwise creates it and its missing parents.
[[nodiscard]] bool EnsureDirectory(const String& path);

// Creates the missing folders of the path from the outermost inwards, each with mode 0775 (less
// the umask). A path without a parent is never created; the answer is then whether it exists.
[[nodiscard]] bool CreateDirectoryWithParents(const String& path);

// An open file descriptor with its path. One thread at a time.
class File {
public:
    File() = default;
    explicit File(const String& path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the path with the open flags (mode 0600 when it creates). An empty path fails.
    [[nodiscard]] bool Open(int flags, int* error);
    // One read of at most count bytes at the current position; 0 at the end of the file or on
    // failure (then the error number is in error).
    [[nodiscard]] uint32_t Read(void* buffer, uint32_t count, uint32_t* error);
    // False when already closed; otherwise whether the close succeeded. The handle is closed
    // afterwards in either case.
    bool Close();

    [[nodiscard]] int Descriptor() const { return descriptor_; }
    [[nodiscard]] const String& Path() const { return path_; }
    void SetPath(const String& path) { path_ = path; }

    // Copies in blocks of 16 KiB. Without overwrite an existing destination fails at once. A copy
    // that fails half-way leaves the partly written destination.
    [[nodiscard]] static bool Copy(const String& source, const String& destination, bool overwrite);

    // Renames; across file systems it copies to a temporary file in the destination's folder,
    // flushes it, renames it over the destination and then removes the source, so the old
    // destination survives any failure.
    [[nodiscard]] static bool Rename(const String& source, const String& destination, int* error);

    // Removes a regular file; ENOENT for anything else.
    [[nodiscard]] static bool RemoveRegular(const String& path, int* error);

private:
    int descriptor_ = -1;
    String path_;
};

} // namespace hvn
