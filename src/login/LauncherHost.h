#pragma once

#include "core/String.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class LauncherConnection;

// The window options that the launcher's hello answer may carry. Each part is applied only when
// its flag is set.
struct LauncherWindowOptions {
    bool hasTitle = false;
    String title;
    bool hasPlacement = false;
    std::array<int32_t, 4> placement {};
    int32_t width = 0;
    int32_t height = 0;
    bool hasBlob = false;
    std::vector<uint8_t> blob;
    bool graphicsFlag = false;
};

// The menu that the launcher's texts describe, handed to the window once it is shown.
struct MenuNode {
    std::vector<MenuNode> children;
    int32_t value = 0;
    String label;
    std::function<void()> action;
};

// Byte totals that answer the launcher's storage query.
struct StorageTotals {
    uint64_t first = 0;
    uint64_t second = 0;
};

// What the launcher connection needs of the application. The connection's reader thread never
// touches the application directly: it posts work with PostToMainThread, and every other
// operation here runs on the main thread.
class LauncherHost {
public:
    using MainThreadTask = std::function<void(LauncherHost&)>;

    // Any thread: queues a task that the main thread runs during its next frame (at once when
    // called on the main thread).
    virtual void PostToMainThread(MainThreadTask task) = 0;

    // Main thread only from here on.
    // The application's own exit request (the launcher closed, went away or refused us).
    virtual void RequestExit() = 0;
    // Stores the hello answer's options in the launcher-overridable window settings.
    virtual void ApplyLauncherWindowOptions(const LauncherWindowOptions& options) = 0;
    // Moves the cache and user folders to folders that have already been checked; an empty
    // text leaves that folder as it is.
    virtual void ApplyLauncherFolders(const String& cacheFolder, const String& userFolder) = 0;
    virtual StorageTotals LauncherStorageUsage() = 0;
    // Shows the window when `show` is set; raises it in every case.
    virtual void ShowAndRaiseWindow(bool show) = 0;
    [[nodiscard]] virtual bool HasWindow() const = 0;
    virtual void SetLauncherMenu(MenuNode root) = 0;
    virtual void SetWindowLoggedOut(bool loggedOut) = 0;
    // The application's connection, or null once it has been closed and released.
    [[nodiscard]] virtual LauncherConnection* Launcher() = 0;

protected:
    ~LauncherHost() = default;
};

} // namespace hvn
