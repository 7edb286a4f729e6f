#pragma once

#include "models/KeyframeChannels.h"

#include <cstdint>
#include <vector>

namespace hvn {

// What a model hands to every animator update it starts: the bone count of its parts and the
// bone centres keyframe channels turn about. Owned by the model; read by the update while it
// runs, so the model changes it only while no update of its animators runs.
struct AnimationUpdateContext {
    uint32_t boneCount = 0;
    std::vector<BoneCentre> centres;
};

} // namespace hvn
