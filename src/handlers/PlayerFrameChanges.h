#pragma once

#include <cstdint>

namespace hvn {

class CompletionTicketRegistry;
class EntityTable;

// Once per frame, after the world has stepped and before anything is drawn, so that players
// change looks and animations between two frames and never within one. For each player of the
// local list: a pending appearance becomes ready (at once without a ticket, else once its ticket
// is complete for `frame`, the ticket then released); an applicable player (an ordering code
// other than -1, or the local player) is dressed in a ready appearance, and then, with no
// appearance still pending, takes its animation request. Players that are not applicable keep
// both until they are. `tickets` may be null: no appearance then waits for a ticket. Main thread
// only.
void ApplyPlayerFrameChanges(EntityTable& table, int32_t localIndex, int32_t frame, CompletionTicketRegistry* tickets);

} // namespace hvn
