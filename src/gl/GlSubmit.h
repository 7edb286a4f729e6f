#pragma once

#include "gl/CommandPayload.h"

#include <cstdint>
#include <utility>

namespace hvn {

struct GlFunctions;
class RenderContext;

// The GL table of the calling thread's own context (so that a context's replaced functions
// apply), or the process table when the thread has no context. Any thread.
[[nodiscard]] const GlFunctions& CallingThreadGl();

// Hands a GL operation to the device's main context: it runs at once where the main context
// allows it (its owner thread, or a direct context) and is recorded for the render thread
// otherwise. Without a main context it runs at once on the calling thread's own live context;
// without either (or without a device) it is dropped, since no GL object it could name exists
// any more. Recording thread of the main context, or any thread of a direct one.
void SubmitToMainContext(CommandPayload& payload);
template <typename Operation>
void SubmitToMainContext(Operation&& operation)
{
    CommandPayload payload(std::forward<Operation>(operation));
    SubmitToMainContext(payload);
}

// Whether binding `target` on the calling thread could change the vertex array that a draw set
// up: the array and element targets, on the owner thread of a live main context.
[[nodiscard]] bool NeedsVertexArrayGuard(uint32_t target);
// Re-binds the calling thread's context's default vertex array before `target` is bound, when
// the guard is needed and the context has one.
void ApplyVertexArrayGuard(uint32_t target);

}
