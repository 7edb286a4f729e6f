#pragma once

#include <cstdint>

namespace hvn {

// The application mode, shared by the whole program.
enum class AppMode : int32_t {
    Start = 0,
    Loading = 1,
    LoginScreen = 10,
    Lobby = 20,
    LobbyEntered = 23,
    Game = 30,
    ConnectionLost = 35,
    Reconnected = 36,
    GameLogin = 37,
    Mode40 = 40,
};

// Told of every mode change, newest listener first, before the new mode is stored.
//
// Main thread only.
class AppModeListener {
public:
    virtual void OnModeChanged(AppMode current, AppMode next) = 0;

protected:
    ~AppModeListener() = default;
};

} // namespace hvn
