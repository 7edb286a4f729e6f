#pragma once

// The launcher's preferences file, "preferences.cfg": lines of key '=' value, ended by LF, CR or
// CR LF, read in chunks of at most 1024 bytes. The client never writes it.
//
// Main thread (start-up), but it touches no shared state: any thread may call it.

#include <string>

namespace hvn {

struct LauncherPreferences {
    // Applies "cache_folder" and "user_folder" lines whose value names an existing directory to
    // the two folders. A missing or unreadable file changes nothing.
    static void Apply(const std::string& path, std::string& cacheFolder, std::string& userFolder);
};

} // namespace hvn
