#pragma once

#include <cstdint>
#include <memory>

namespace hvn {

class RenderWindow;

// Creation parameters of a render context, copied into it.
struct RenderContextDesc {
    // Pixels; the pbuffer size of a context without a window surface.
    int32_t width = 0;
    int32_t height = 0;
    // See `SwapIntervalForMode`.
    int32_t swapIntervalMode = 0;
    // Issues glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST) after creation (window contexts only).
    bool mipmapHint = false;
    // A secondary context: pbuffer surface, shares the main context's GL objects, skips the
    // device probe.
    bool offscreen = false;
    // The context's GL work runs on a render thread of its own.
    bool deferred = false;
    // Held while the context lives.
    std::shared_ptr<void> sharedOwner;
    // The window to draw into. A context that is not offscreen and has no window draws into a
    // pbuffer of the given size, so that a client without a display still gets a probed main
    // context.
    RenderWindow* window = nullptr;
};

}
