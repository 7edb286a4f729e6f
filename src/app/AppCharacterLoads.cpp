// The frame step that lets players change looks and animations between two frames.
#include "app/AppFrameSteps.h"

#include "app/KilnApp.h"
#include "handlers/EntityTables.h"
#include "handlers/PlayerFrameChanges.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "renderer/Renderer.h"

namespace hvn {

bool AppFrameSteps::CharacterLoads()
{
    const Subsystems& s = m_app.SubsystemObjects();
    if (!s.playerTable)
        return false;
    const LocalPlayerInfo* local = s.playerRecords ? s.playerRecords->player.get() : nullptr;
    // A ticket found clear lets its appearance go one frame later at the earliest: the frames
    // counted are those the renderer ended.
    const int32_t frame = s.renderer ? int32_t(s.renderer->FrameNumber()) : 0;
    ApplyPlayerFrameChanges(*s.playerTable, local != nullptr ? local->playerIndex : -1, frame,
                            s.completionTickets.get());
    return true;
}

} // namespace hvn
