#pragma once

// Path and file helpers of the user folders, the instance lock and the key/value file store, on
// standard strings. They forward to the core file helpers, except where per-user state needs
// private modes: folders are made 0700 and copies 0600, because the stores hold login values.
//
// Any thread may call these; they touch only the paths they are given.

#include <string>
#include <string_view>

namespace hvn::StoreFiles {

// Folders made for per-user state hold login-related values, so only the owner may enter them.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// True when access() with read and write permission succeeds, or fails only with EACCES or EROFS.
[[nodiscard]] bool FileExists(const std::string& path);
[[nodiscard]] bool IsDirectory(const std::string& path);
[[nodiscard]] bool IsRegularFile(const std::string& path);

// Creates the folder and its missing parents with mode 0700; true when the folder exists after.
[[nodiscard]] bool EnsureDirectory(const std::string& path);

// folder + '/' + name; no separator when the folder is empty or ends with '/' or '\'.
[[nodiscard]] std::string PathJoin(std::string_view folder, std::string_view name);
// The text before the last '/', '\' or ':' (a separator at the very end is dropped first).
[[nodiscard]] std::string PathParentDirectory(std::string_view path);
// The text after the last '/', '\' or ':'; the whole path when there is none.
[[nodiscard]] std::string PathFileName(std::string_view path);

// Copies a file into a new destination created 0600; an existing destination is never replaced.
// Answers 0 or the errno of the failure.
[[nodiscard]] int CopyPrivateFile(const std::string& source, const std::string& destination);
// rename(); across file systems the file is copied (0600) and the source unlinked.
// Answers 0 or the errno.
[[nodiscard]] int RenameFile(const std::string& source, const std::string& destination);
// Removes the path only when it is a regular file. Answers 0 or the errno (ENOENT when not a file).
int RemoveRegularFile(const std::string& path);
// Removes a folder that holds nothing. Answers 0 or the errno.
int RemoveEmptyDirectory(const std::string& path);

} // namespace hvn::StoreFiles
