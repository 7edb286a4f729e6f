#pragma once
// The geometry of a mouse pick over the world view: the mouse ray from the scene's camera, its
// march into the terrain, the tile it hits, and the picked entities ordered farthest first with
// those hidden behind the terrain hit left out. The options themselves are the menu's business.

#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "world/PickJobs.h"

#include <cstdint>
#include <vector>

namespace hvn {

// The ground as the pick sees it. Main thread only.
class PickGround {
public:
    virtual ~PickGround() = default;
    // False without a local player entity: the march then finds nothing.
    [[nodiscard]] virtual bool LocalPlayerLevel(int32_t& level) const = 0;
    // The tile's raised flag (bit 2 of its level-1 flags).
    [[nodiscard]] virtual bool TileRaised(int32_t tileX, int32_t tileZ) const = 0;
    [[nodiscard]] virtual float GroundHeight(int32_t level, float x, float z) const = 0;
};

// The ray through the mouse: near and far points of M = first x second, through its inverse.
// False when M is singular.
[[nodiscard]] bool MouseRay(const Matrix44& first, const Matrix44& second, float mouseX, float mouseY, float viewWidth,
                            float viewHeight, Vector3f& nearPoint, Vector3f& farPoint);

// The fraction along near..far where the segment first goes below the ground, or -1; `depth`
// refinements (4 on the first call). `lastAbove` keeps the last sample found above the ground.
[[nodiscard]] float IntersectTerrain(const PickGround& ground, const Vector3f& nearPoint, const Vector3f& farPoint,
                                     int32_t depth, Vector3f& lastAbove);

// The tile under a hit for a local player `size` tiles wide; false for a coordinate of -1.
[[nodiscard]] bool PickTile(const Vector3f& hit, int32_t size, int32_t& tileX, int32_t& tileY);

// The clip-space z of a point (before the division by w): the depth the picked are ordered by.
[[nodiscard]] float PickDepthKey(const Matrix44& viewProjection, const Vector3f& point);

// Whether a picked position lies behind the terrain hit: farther from the near point than the hit
// and 4096 or more away from it on some axis.
[[nodiscard]] bool HiddenByTerrain(const Vector3f& nearPoint, const Vector3f& hit, const Vector3f& position);

struct WorldPickInput {
    // Their product is the view-projection the ray is cast through.
    Matrix44 first;
    Matrix44 second;
    PickCamera camera;
    const PickGround* ground = nullptr;
    // Tiles; 0 when the local player has no entity (no tile, no entity pick).
    int32_t localSize = 0;
    // Targeting inactive, or its mask allows tiles: the terrain is marched.
    bool marchTerrain = true;
    ThreadPool* pool = nullptr;
    int32_t tolerance = 0;
    // The scene entities that may be picked (characters, placed objects, ground-item stacks,
    // the items of object groups), each answering with its own pick test on the pool's
    // candidate and test steps, with footprints and pick boxes set. They need the scene, whose
    // focus bounds the candidates. The input holds them only for the one pick.
    const Scene* scene = nullptr;
    std::vector<SharedPtr<SceneEntity>> entities;
    // The frame the entities near the focus mark their highlight with.
    int32_t highlightFrame = 0;
};

struct WorldPickResult {
    bool hasTile = false;
    int32_t tileX = -1;
    int32_t tileY = -1;
    // The picked in the order their options go in: farthest first, the hidden left out.
    PickEntityList picked;
};

// The depth a picked entity is ordered by: the clip-space z of its node's world box centre when
// the node has bounds, else of its world position. Main thread, the node brought up to date.
[[nodiscard]] float PickedDepthKey(const Matrix44& viewProjection, SceneEntity& entity);

// Steps of a pick without the options. False (nothing found) when the camera is singular.
// Main thread; the entity tests run on the pool.
bool PickWorld(const WorldPickInput& input, float mouseX, float mouseY, WorldPickResult& result, Vector3f& lastAbove);

} // namespace hvn
