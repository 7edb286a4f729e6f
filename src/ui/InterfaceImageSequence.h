#pragma once

#include "core/SharedPtr.h"
#include "textures/sprites/SpriteCache.h"

#include <cstdint>
#include <vector>

namespace hvn {

// The pictures the interface screen pass steps through: a list of frames (two values and the
// frame's image each), the selected frame (-1 none) and the id a new selection is compared with.
// The fade flag and the frame period (ticks per frame) are process-wide: every sequence the pass
// draws reads the same two. Main thread only.
class InterfaceImageSequence {
public:
    struct Frame {
        int32_t first = 0;
        int32_t second = 0;
        SharedPtr<SharedSprite> image;
    };

    static constexpr int32_t kDefaultFramePeriod = 5;

    std::vector<Frame> frames;
    int32_t selection = -1;
    int32_t comparedId = -1;

    // Drops every frame (and with it the frame's image), then selects `selection` unless it is
    // the compared id (then none), and sets the shared fade flag and frame period (a period
    // below 1 becomes 1).
    void Restart(int32_t newSelection, int32_t period, bool fade);

    [[nodiscard]] static bool FadeFlag();
    [[nodiscard]] static int32_t FramePeriod();
    // Back to the start values (no fade, 5 ticks a frame), for tests and a new process state.
    static void ResetSharedValues();
};

} // namespace hvn
