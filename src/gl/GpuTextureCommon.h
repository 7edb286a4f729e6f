#pragma once

#include "gl/CommandPayload.h"

namespace hvn {

struct GlFunctions;

// Helpers shared by the texture, frame-buffer and read-back files; not for other folders.
namespace texture_detail {

// The calling thread's own context's table (a context's replaced table applies), or the default.
[[nodiscard]] const GlFunctions& CallingGl();
// Rebinds the active unit's shadowed texture when the calling thread owns its current context.
void RestoreUnitBinding();
// Work for the main context's GL stream: recorded when the main context records and the caller
// may not issue its GL; otherwise run at once with the calling thread's context (or the main
// context when the thread has none); dropped when no context exists at all.
void RunOrRecord(CommandPayload& payload);
template <typename Operation>
void RunOrRecord(Operation&& operation)
{
    CommandPayload payload(std::forward<Operation>(operation));
    RunOrRecord(payload);
}
// Whether work for the main context is recorded on the calling thread.
[[nodiscard]] bool MainContextRecords();

}

}
