#pragma once

#include <cstdint>
#include <vector>

namespace hvn {

struct SkyBoxModel;

// One sky box the renderer keeps drawing into its own "SkyBoxMap" target, with its sky id.
struct ActiveSkyBox {
    int32_t skyId = 0;
    SkyBoxModel* sky = nullptr;
};

// The sky boxes the renderer draws this frame and whether sky id -1 is being drawn right now: the
// forward pass lays the map of sky -1 behind the scene, except while that map itself is drawn.
// Main thread.
struct SkyBoxFrame {
    std::vector<ActiveSkyBox> active;
    bool minusOneInProgress = false;

    // The first sky box of sky id -1; null without one.
    [[nodiscard]] SkyBoxModel* SkyOfIdMinusOne() const
    {
        for (const ActiveSkyBox& entry : active) {
            if (entry.skyId == -1)
                return entry.sky;
        }
        return nullptr;
    }
};

} // namespace hvn
