// The frame step that lets players change looks and animations between two frames.
#include "app/AppFrameSteps.h"

#include "app/KilnApp.h"
#include "handlers/EntityTables.h"
#include "handlers/PlayerFrameChanges.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"

namespace hvn {

bool AppFrameSteps::CharacterLoads()
{
    const Subsystems& s = m_app.SubsystemObjects();
    if (!s.playerTable)
        return false;
    const LocalPlayerInfo* local = s.playerRecords ? s.playerRecords->player.get() : nullptr;
    // FIXME: the application keeps no completion-ticket registry yet, so an appearance never
    // waits for the server cycle it came with and the frame number is not read.
    ApplyPlayerFrameChanges(*s.playerTable, local != nullptr ? local->playerIndex : -1, 0, nullptr);
    return true;
}

} // namespace hvn
