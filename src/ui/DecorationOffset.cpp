/*
 * Adapts ComputePlacementAngle to the interface side: a nonzero flag counts as true, scaleY plays
 * no part, and angle and offsets pass through unchanged.
 */
#include "ui/DecorationOffset.h"

#include "core/PlacementAngle.h"

namespace hvn {

DecorationOffset ComputeDecorationOffset(uint8_t locationType, uint8_t rotation, int32_t offset, uint8_t flag,
                                         float scaleX, float /*scaleY*/, float scaleZ)
{
    const PlacementAngle placement = ComputePlacementAngle(locationType, rotation, offset, flag != 0, scaleX, scaleZ);
    return DecorationOffset {placement.angle, placement.offsetX, placement.offsetZ};
}

} // namespace hvn
