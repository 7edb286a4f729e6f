#pragma once

namespace hvn {

class String;

// Whether a folder named by the launcher may become the cache or user folder. The launcher is
// another program and its texts are outside input: the folder must be an absolute path without
// ".." components, and either an existing directory owned by the current user that no one else
// may write to, or a path whose nearest existing ancestor is a directory the current user may
// write into (so that it can be created). A symbolic link in place of the folder is refused.
//
// Any thread.
[[nodiscard]] bool IsAcceptableLauncherFolder(const String& path);

} // namespace hvn
