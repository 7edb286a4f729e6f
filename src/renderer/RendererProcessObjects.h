#pragma once

#include "core/BucketPool.h"

#include <cstdint>

namespace hvn {

// What the renderer sets up for the whole process rather than for itself: the render clock the
// frame advances, and a hold on the scene library's node and flag pools (SceneNodePools), which
// must exist before the first scene node.
//
// They are shared by every renderer alive: the first renderer to start creates them and the
// last one to go frees them. A renderer that replaces another is built before the old one is
// destroyed, so it finds them alive and the old one's teardown leaves them in place.
//
// Main thread only, except RenderClockNanoseconds, which any thread may read.
class RendererProcessObjects {
public:
    // One more renderer holds the objects; the first hold creates them (the clock at 0). False
    // when a pool cannot get its storage; the hold is taken all the same, so every Acquire is
    // matched by one Release.
    static bool Acquire();
    // One renderer less; the last release frees the clock and both pools.
    static void Release();
    [[nodiscard]] static int32_t Holders();

    // The published render clock, or null while no renderer holds the objects.
    [[nodiscard]] static const uint64_t* RenderClock();
    // The clock's reading; 0 without a clock.
    [[nodiscard]] static uint64_t RenderClockNanoseconds();
    // Moves the clock on by one frame's time; nothing without a clock. Negative or not-a-number
    // frame times leave it where it is, so the clock never runs backwards.
    static void AdvanceRenderClock(float frameSeconds);

    // The scene node and flag pools, or null while nobody holds them.
    [[nodiscard]] static BucketPool* SceneNodePool();
    [[nodiscard]] static BucketPool* SceneTagPool();
};

} // namespace hvn
