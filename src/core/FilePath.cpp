/*
 * Joins and splits path text without touching the file system. The build functions put in a "/"
 * only where one is needed; the split functions look for the last separator. The two sides use
 * different separator tests.
 */
#include "core/FilePath.h"

namespace hvn {
namespace {

bool IsBuildSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The ":" counts here only, so "C:x" splits into "C" and "x", while joining "C:" and "x" gives
// "C:/x".
bool IsSplitSeparator(char c)
{
    return c == '/' || c == '\\' || c == ':';
}

} // namespace

void AppendPath(FixedStringBase& path, const char* name)
{
    if (path.IsEmpty()) {
        if (name != path.CStr())
            path.AppendCString(name);
        return;
    }
    if (!IsBuildSeparator(path[path.Length() - 1]))
        path.PushChar('/');
    path.AppendCString(name);
}

FilePath PathJoin(const String& directory, const String& name)
{
    FilePath joined;
    if (!directory.IsEmpty()) {
        joined.Append(directory);
        if (!IsBuildSeparator(directory[directory.Length() - 1]))
            joined.PushChar('/');
    }
    joined.Append(name);
    return joined;
}

FilePath ParentPath(const String& path)
{
    FilePath parent;
    size_t length = path.Length();
    if (length <= 1)
        return parent;
    const char* text = path.Begin();
    if (IsSplitSeparator(text[length - 1])) {
        parent.Append(text, text + length - 1);
        return parent;
    }
    // The last character is already tested, and length is at least 2, so the unsigned start cannot
    // wrap. For "/a/b" i starts at 2, finds the "/" and gives "/a".
    for (size_t i = length - 2; i >= 1; --i) {
        if (IsSplitSeparator(text[i])) {
            parent.Append(text, text + i);
            break;
        }
    }
    return parent;
}

PoolString PathFileName(const String& path)
{
    const char* begin = path.Begin();
    const char* end = path.End();
    const char* name = begin;
    for (const char* c = begin; c != end; ++c) {
        if (IsSplitSeparator(*c))
            name = c + 1;
    }
    return PoolString(name, end);
}

} // namespace hvn
