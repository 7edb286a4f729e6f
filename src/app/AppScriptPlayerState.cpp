#include "app/AppScriptPlayerState.h"

#include "app/Subsystems.h"
#include "handlers/HandlerContext.h"
#include "login/PlayerRecords.h"
#include "script/ScriptPlayerState.h"
#include "vars/GroupState.h"

namespace hvn {

void ConnectScriptPlayerState(ScriptPlayerState& player, Subsystems& s)
{
    // The session flag a game login sets for a members' world; none before the first login.
    player.membersWorld = [&s] { return s.playerRecords && s.playerRecords->player && s.playerRecords->flags.flagA; };
    player.serverSlots = [&s]() -> const ServerSlotTable* {
        return s.handlerContext ? &s.handlerContext->serverSlots : nullptr;
    };
    player.group = [&s]() -> GroupState* { return s.groupState.get(); };
    player.inventories = [&s]() -> const ItemContainerStore* {
        return s.handlerContext ? &s.handlerContext->containers : nullptr;
    };
}

} // namespace hvn
