#pragma once

#include <cstdint>

namespace hvn {

// Message types of the launcher link, in both directions. The subtype is 1 unless noted.
enum class LauncherMessageKind : uint16_t {
    // Client to launcher.
    Hello = 0, // subtype 4, body: 16-bit value 3
    WindowShown = 3,
    LoggedIn = 4,
    LoggedOut = 5,
    Goodbye = 12,
    LoadProgress = 13, // big-endian float, percent
    FolderChangeBegins = 16,
    FileMoveBegins = 17,
    FileMoveEnded = 18,
    FolderChangeEnded = 19,
    StorageUsage = 21,
    ShutdownStep = 22,
    ErrorReported = 24,
    WindowGeometry = 26,
    MenuItem1 = 27,
    MenuItem2 = 29,
    MenuItem3 = 30,
    CloseRequest = 32,

    // Launcher to client.
    HelloAnswer = 1,
    Ignored = 10,
    CloseClient = 11,
    SetFolders = 14,
    StorageQuery = 20,
    MenuTexts = 28,
    ShowWindow = 31,
};

} // namespace hvn
