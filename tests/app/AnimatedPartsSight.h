#pragma once
// What a drawn frame left in a model's animated parts: how many parts an animator drives and how
// many of those were brought up to a given frame and evaluated by their animator. Shared by the
// running-client tests of animated characters and scenery.

#include "models/Animator.h"
#include "models/MeshPart.h"
#include "models/Model.h"

#include <cstdint>

namespace kiln_test {

struct AnimatedPartsSight {
    size_t animated = 0;
    size_t atFrame = 0;
    size_t evaluated = 0;
};

inline AnimatedPartsSight SeeAnimatedParts(const hvn::Model& model, uint64_t frame)
{
    AnimatedPartsSight sight;
    for (const hvn::MeshPartRef& ref : model.meshParts) {
        const hvn::MeshPart& part = *ref;
        if (part.animator == nullptr)
            continue;
        ++sight.animated;
        sight.atFrame += uint32_t(part.animationFrameStamp) == uint32_t(frame) ? 1 : 0;
        sight.evaluated += part.animator->Evaluated() ? 1 : 0;
    }
    return sight;
}

} // namespace kiln_test
