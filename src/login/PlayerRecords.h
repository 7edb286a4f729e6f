#pragma once

#include "login/LocalPlayerInfo.h"
#include "login/PlayerList.h"

#include <memory>

namespace hvn {

// The records a login fills and the rest of the application reads: the logged-in player, the
// session flags and the player list. Owned by the application; the login objects replace the
// player record at each success. Main thread only.
struct PlayerRecords {
    std::unique_ptr<LocalPlayerInfo> player;
    SessionFlags flags;
    PlayerList players;
};

} // namespace hvn
