#pragma once

#include "archive/ArchiveStatus.h"

#include <cstdint>

namespace hvn {

class Scene;
class SceneryDefinition;

// The ground heights the footprint rules sample, one world point at a time. Main thread.
class GroundSampler {
public:
    virtual ~GroundSampler() = default;
    // Ready with the height; Pending while the ground there loads; NotFound where there is none.
    [[nodiscard]] virtual ArchiveStatus Sample(int32_t& height, int32_t level, int32_t x, int32_t z,
                                               uint8_t groundFlag) const = 0;
};

// The scene's ground (Scene::GetGroundHeight without tile offsets); the ground flag chooses the
// alternate surface.
class SceneGroundSampler final : public GroundSampler {
public:
    explicit SceneGroundSampler(const Scene& scene) : m_scene(scene) {}
    [[nodiscard]] ArchiveStatus Sample(int32_t& height, int32_t level, int32_t x, int32_t z,
                                       uint8_t groundFlag) const override;

private:
    const Scene& m_scene;
};

// The ground height under the centre of a definition's footprint at global tile (tileX, tileZ),
// extents swapped for odd rotations: the truncated mean of the Ready samples at the four tile
// corners around the centre (0 when none is Ready), or -1 as soon as one is Pending.
[[nodiscard]] int32_t GetFootprintGroundHeight(const SceneryDefinition& definition, const GroundSampler& heights,
                                               int32_t level, int32_t tileX, int32_t tileZ, uint8_t rotation,
                                               uint8_t groundFlag);

// Whether the ground at every tile corner of the footprint grown by one tile on each side (a
// start below 0 clamped to 0) is at `reference`: only Ready samples above 0 can differ.
[[nodiscard]] bool IsGroundFlat(int32_t reference, const SceneryDefinition& definition, const GroundSampler& heights,
                                int32_t level, int32_t tileX, int32_t tileZ, uint8_t rotation, uint8_t groundFlag);

} // namespace hvn
