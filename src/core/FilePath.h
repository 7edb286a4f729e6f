#pragma once
// Building and taking apart file paths. Path building treats "/" and "\" as separators; taking
// paths apart also treats ":" as one.

#include "core/FixedString.h"
#include "core/String.h"

namespace hvn {

// A path in UTF-8 bytes; ordinary paths stay in the inline 260 bytes and never allocate.
using FilePath = FixedString<260>;

// Appends name to path: as it is when path is empty (unless name is path's own text), otherwise
// behind a "/" unless path already ends with "/" or "\".
void AppendPath(FixedStringBase& path, const char* name);

// The name when the directory is empty; otherwise directory, a "/" unless the directory ends with
// "/" or "\", and the name.
[[nodiscard]] FilePath PathJoin(const String& directory, const String& name);

// Everything before the last separator. A trailing separator is simply dropped. A separator in the
// first position is never looked at, so the parent of "x" and of "/home" is empty, as is the
// parent of an empty or one-character path.
[[nodiscard]] FilePath ParentPath(const String& path);

// The directory part of a path, by the same rules as ParentPath.
[[nodiscard]] inline FilePath PathParentDirectory(const String& path) { return ParentPath(path); }

// The text after the last separator: the whole path when it has none, empty when it ends with one.
[[nodiscard]] PoolString PathFileName(const String& path);

} // namespace hvn
