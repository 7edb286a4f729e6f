#include "handlers/PlayerFrameChanges.h"

#include "handlers/EntityTables.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/PlayerCharacter.h"

#include <memory>

namespace hvn {

namespace {

// Moves a decoded appearance on to ready when its ticket allows; true once ready.
bool MakeReady(PendingAppearance& pending, int32_t frame, CompletionTicketRegistry* tickets)
{
    if (pending.ready != 0)
        return true;
    if (pending.decoded == 0)
        return false;
    // Without a registry no ticket was taken: nothing to wait for.
    if (pending.needsTicket == 0 || tickets == nullptr) {
        pending.ready = 1;
    } else if (tickets != nullptr && tickets->IsComplete(pending.ticket, frame)) {
        pending.ready = 1;
        tickets->ReleaseAndClear(pending.ticket);
    }
    return pending.ready != 0;
}

} // namespace

void ApplyPlayerFrameChanges(EntityTable& table, int32_t localIndex, int32_t frame, CompletionTicketRegistry* tickets)
{
    for (int32_t index : table.LocalList()) {
        const CharacterRef& slot = table.Slot(index);
        if (!slot || slot->Kind() != int32_t(EntityKind::PlayerCharacter))
            continue;
        auto& player = static_cast<PlayerCharacter&>(*slot);
        PlayerServerState& server = player.server;
        const bool applicable = player.StateCode() != -1 || index == localIndex;
        if (server.pending) {
            const bool ready = MakeReady(*server.pending, frame, tickets);
            if (!applicable || !ready)
                continue; // the animation request waits for the appearance
            if (server.pending->fields.body)
                server.pending->fields.body->Apply(player);
            server.pending.reset();
        }
        if (!applicable || !server.animationRequest)
            continue;
        const std::unique_ptr<CharacterAnimationRequest> request = std::move(server.animationRequest);
        player.ApplyAnimationRequest(*request);
    }
}

} // namespace hvn
