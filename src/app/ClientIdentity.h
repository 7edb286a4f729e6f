#pragma once

#include "core/String.h"
#include "settings/ClientUid.h"

#include <cstdint>
#include <memory>

namespace hvn {

class ClientParams;
struct GameRecord;
struct LocaleRecord;

// Who this client is, as its stores see it: the kind of program, the environment, game and
// language it was launched for and the web base address it was given. Made once at start-up
// from the checked client parameters and owned by the application; the player settings store
// takes its folder from the game entry.
//
// Main thread only.
struct ClientIdentity {
    // Null unless the parameters name the first world (parameter 27), a server address
    // (parameter 35) and the environment, game and language entries: without them the client
    // cannot start.
    [[nodiscard]] static std::unique_ptr<ClientIdentity> Create(const ClientParams& params);

    String kindName;
    const int32_t* environment = nullptr;
    const GameRecord* game = nullptr;
    const LocaleRecord* language = nullptr;
    // Client parameter 40, the base of the game's web pages.
    String webAddress;
    // Client parameter 9, kept as given for the stores that read it.
    String launchText;
    // The identifier the servers assigned, read from the player store once it has loaded.
    ClientUid uid = PlayerSettings::PlaceholderUid();
};

} // namespace hvn
