#pragma once

#include <cstdint>

namespace hvn {

// The application modes the login machines read and ask for, as numbers: the login library sits
// below the application that names them.
constexpr int32_t kModeLoginScreen = 10;
constexpr int32_t kModeLobby = 20;
constexpr int32_t kModeLobbyEntered = 23;
constexpr int32_t kModeGame = 30;
constexpr int32_t kModeConnectionLost = 35;
constexpr int32_t kModeReconnected = 36;
constexpr int32_t kModeGameLogin = 37;
constexpr int32_t kModeRelogin = 40;

} // namespace hvn
