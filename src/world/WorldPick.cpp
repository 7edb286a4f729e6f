/*
 * Turns a mouse position into the terrain tile and the entities under it. PickWorld unprojects the
 * mouse into a near-to-far segment, marches it into the ground for a hit point, and takes the tile
 * from that point. The hit, or else the scene's focus, then centres the entity pick, whose results
 * are sorted by clip-space depth and dropped when the hit terrain hides them. The caller's
 * lastAbove is written by the march and its nested refinements, so it carries over between picks.
 */
#include "world/WorldPick.h"

#include "core/BoundingBox.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hvn {
namespace {

constexpr float kWorldUnitsPerTile = 512.0f;
// An entity this close to the terrain hit on every axis stands on what was hit, not behind it.
constexpr float kOcclusionSlack = 4096.0f;

Vector3f Lerp(const Vector3f& a, const Vector3f& b, float f)
{
    return { a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f };
}

float DistanceSquared(const Vector3f& a, const Vector3f& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

Vector3f Unproject(const Matrix44& inverse, float x, float y, float z)
{
    // The inverse of a perspective matrix yields a w other than 1, so the components only become
    // world coordinates after the division below.
    const Vector4f p = Matrix44::Transform(Vector4f { x, y, z, 1.0f }, inverse);
    return { p.x / p.w, p.y / p.w, p.z / p.w };
}

} // namespace

bool MouseRay(const Matrix44& first, const Matrix44& second, float mouseX, float mouseY, float viewWidth,
              float viewHeight, Vector3f& nearPoint, Vector3f& farPoint)
{
    // Rejected before the divisions by width and height; on every false return the two points are
    // left untouched.
    if (viewWidth <= 0.0f || viewHeight <= 0.0f)
        return false;
    Matrix44 inverse;
    Matrix44::Multiply(inverse, first, second);
    float determinant = 0.0f;
    if (!Matrix44::Inverse(inverse, &determinant) || determinant == 0.0f)
        return false;
    // Pixels map to -1..1, with y flipped because mouse rows grow downward: in an 800 by 600 view,
    // mouse (600, 150) gives (0.5, 0.5).
    const float nx = 2.0f * mouseX / viewWidth - 1.0f;
    const float ny = 1.0f - 2.0f * mouseY / viewHeight;
    nearPoint = Unproject(inverse, nx, ny, -1.0f);
    farPoint = Unproject(inverse, nx, ny, 1.0f);
    return true;
}

float IntersectTerrain(const PickGround& ground, const Vector3f& nearPoint, const Vector3f& farPoint, int32_t depth,
                       Vector3f& lastAbove)
{
    int32_t localLevel = 0;
    if (depth < 1 || !ground.LocalPlayerLevel(localLevel))
        return -1.0f;
    // Depth 4 samples every 0.004 of the segment. Each nested call then divides one such interval
    // into steps of 0.003, 0.002 and finally 0.001 of its own length.
    const float d = float(depth) * 0.001f;
    // Stepping by an index keeps the samples where the fractions say they are.
    const int32_t steps = int32_t(std::floor((1.0f + d) / d - 1e-3f));
    bool aboveSeen = false;
    for (int32_t i = 0; i <= steps; ++i) {
        const float f = float(i) * d;
        const Vector3f sample = Lerp(nearPoint, farPoint, f);
        // Skipped because the cast to a tile index truncates toward zero, which would read tile 0
        // for a point just outside the map.
        if (sample.x < 0.0f || sample.z < 0.0f)
            continue;
        int32_t level = localLevel;
        // The raise applies up to level 2, so it never takes the level above 3. A sample exactly
        // at ground height counts as above.
        if (level <= 2 && ground.TileRaised(int32_t(sample.x / kWorldUnitsPerTile), int32_t(sample.z / kWorldUnitsPerTile)))
            ++level;
        if (sample.y >= ground.GroundHeight(level, sample.x, sample.z)) {
            lastAbove = sample;
            aboveSeen = true;
            continue;
        }
        // Without an above-ground sample in this march there is nothing to refine between: a
        // point left by an earlier march would answer a place on another ray.
        if (depth == 1 || !aboveSeen)
            return f;
        // A copy, because the nested march writes lastAbove while it still interpolates from its
        // near point; passing the same object for both would move the start of the segment.
        const Vector3f from = lastAbove;
        const float inner = IntersectTerrain(ground, from, sample, depth - 1, lastAbove);
        // The coarse sample is known to be below the ground even when the finer march misses it.
        if (inner < 0.0f)
            return f;
        // The nested fraction covers only the last step, so it is scaled by d and added to that
        // step's start: at depth 4, f = 0.5 and inner = 0.25 give 0.496 + 0.001 = 0.497.
        return (f > 0.0f ? f - d : f) + d * inner;
    }
    return -1.0f;
}

bool PickTile(const Vector3f& hit, int32_t size, int32_t& tileX, int32_t& tileY)
{
    // Half a tile is added for each tile of size beyond the first: x = 1300 gives tile 2 for size
    // 1 and tile 3 for size 2.
    const int32_t offset = (size - 1) * 256;
    tileX = (int32_t(hit.x) + offset) / 512;
    tileY = (int32_t(hit.z) + offset) / 512;
    return tileX != -1 && tileY != -1;
}

float PickDepthKey(const Matrix44& viewProjection, const Vector3f& point)
{
    return Matrix44::Transform(Vector4f { point.x, point.y, point.z, 1.0f }, viewProjection).z;
}

bool HiddenByTerrain(const Vector3f& nearPoint, const Vector3f& hit, const Vector3f& position)
{
    // Squared distances order the same way as distances, so no root is needed; a position exactly
    // as far as the hit stays visible.
    if (DistanceSquared(position, nearPoint) <= DistanceSquared(hit, nearPoint))
        return false;
    const bool close = std::fabs(position.x - hit.x) < kOcclusionSlack && std::fabs(position.y - hit.y) < kOcclusionSlack
                       && std::fabs(position.z - hit.z) < kOcclusionSlack;
    return !close;
}

bool PickWorld(const WorldPickInput& input, float mouseX, float mouseY, WorldPickResult& result, Vector3f& lastAbove)
{
    Vector3f nearPoint;
    Vector3f farPoint;
    if (!MouseRay(input.first, input.second, mouseX, mouseY, input.camera.viewWidth, input.camera.viewHeight,
                  nearPoint, farPoint))
        return false;
    bool hasHit = false;
    Vector3f hit;
    if (input.marchTerrain && input.ground != nullptr) {
        const float t = IntersectTerrain(*input.ground, nearPoint, farPoint, 4, lastAbove);
        // Zero means the near point itself is already below ground, and is treated like the -1 of
        // a miss: no hit and no tile.
        if (t > 0.0f) {
            hasHit = true;
            hit = Lerp(nearPoint, farPoint, t);
            if (input.localSize > 0)
                result.hasTile = PickTile(hit, input.localSize, result.tileX, result.tileY);
        }
    }
    if (input.localSize <= 0 || input.pool == nullptr || input.scene == nullptr || input.entities.empty())
        return true;
    // The entities near the ground the ray hits, or near the camera's focus when it hits none.
    EntityPickArea area;
    area.x = hasHit ? hit.x : input.scene->focusPosition.x;
    area.z = hasHit ? hit.z : input.scene->focusPosition.z;
    area.highlightFrame = input.highlightFrame;
    PickEntityList hits;
    RunEntityPickSteps(hits, input.entities, *input.scene, input.camera, area, mouseX, mouseY, input.tolerance,
                       *input.pool);
    struct Keyed {
        float key;
        const SharedPtr<SceneEntity>* entity;
    };
    // The entries point into hits, which must stay unchanged until the last loop has copied the
    // survivors out.
    std::vector<Keyed> keyed;
    keyed.reserve(hits.Size());
    for (const SharedPtr<SceneEntity>& entity : hits)
        keyed.push_back({ PickedDepthKey(input.camera.viewProjection, *entity), &entity });
    // Descending keys put the farthest first; the stable sort keeps entities with equal keys in
    // the order the pick steps returned them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
    for (const Keyed& k : keyed) {
        if (hasHit && HiddenByTerrain(nearPoint, hit, (*k.entity)->Node()->worldPosition))
            continue;
        result.picked.PushBack(*k.entity);
    }
    return true;
}

float PickedDepthKey(const Matrix44& viewProjection, SceneEntity& entity)
{
    SceneNode& node = *entity.Node();
    if (node.HasFlag(SceneNode::kHasBounds)) {
        const BoundingBox& box = node.GetWorldBounds();
        const Vector3f centre { (box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                (box.min.z + box.max.z) * 0.5f };
        return PickDepthKey(viewProjection, centre);
    }
    return PickDepthKey(viewProjection, node.GetWorldPosition());
}

} // namespace hvn
