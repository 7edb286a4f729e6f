#pragma once

#include "core/Vector3f.h"

#include <cstdint>

namespace hvn {

// What the roof decisions read of the current scene: the flag byte of a tile (-1 outside the
// loaded squares) and the ground height at a world point of a level.
class RoofQueries {
public:
    // Covered from above: the roof flood fill starts from such tiles.
    static constexpr int32_t kCovered = 0x4;
    // For an eye over such a tile its height is compared with the level-3 ground.
    static constexpr int32_t kRaised = 0x2;

    virtual ~RoofQueries() = default;
    [[nodiscard]] virtual int32_t TileFlags(int32_t level, int32_t tileX, int32_t tileZ) = 0;
    [[nodiscard]] virtual int32_t GroundHeight(int32_t level, int32_t x, int32_t z) = 0;
};

// The camera as the cut-depending-on-cover mode reads it.
struct RoofCamera {
    Vector3f eyePoint;
    Vector3f targetPoint;
    // The eye and the view direction in double precision.
    double eyePosition[3] {};
    double viewDirection[3] {};
};

// The visible level (the highest level drawn; 4 draws every level) for a `RemoveRoof` setting
// with the local player on `playerLevel`: 1 cuts at the player's level, 3 cuts when the target or
// the eye is under cover, every other value (2 among them, which hides roofs tile by tile
// instead) draws everything. `fixedPose` and `keepLevel` are the world view's flags.
[[nodiscard]] int32_t ChooseVisibleLevel(int32_t removeRoof, int32_t playerLevel, const RoofCamera& camera,
                                         bool fixedPose, bool keepLevel, RoofQueries& queries);

// The world tile of a world coordinate: times 1/512, truncated toward zero.
[[nodiscard]] inline int32_t RoofTileOf(float coordinate)
{
    return int32_t(coordinate * 0.001953125f);
}

// Receives the roof tiles the walk toward the camera chooses.
class RoofTileSink {
public:
    virtual ~RoofTileSink() = default;
    // Whether the tile is covered from above (loaded, with flag 0x4).
    [[nodiscard]] virtual bool Counts(int32_t tileX, int32_t tileZ) = 0;
    virtual void Hide(int32_t tileX, int32_t tileZ) = 0;
};

// The tiles whose roofs come off between the camera's eye and what it looks at. Outside the
// close-up states the player's tile (when `player` is given), the eye's and the target's tiles are
// hidden and then every covered tile of a three-tile band along the line from the eye to the
// target; in the close-up states only the target's tile and the first covered tile of the band.
void HideRoofsTowardCamera(bool close, const Vector3f* player, const Vector3f& eye, const Vector3f& target,
                           RoofTileSink& sink);

} // namespace hvn
