/*
 * Chooses, places and draws the shadow cube maps of point lights in a shared atlas, then fills the
 * uniform block that describes them. PointLightCandidateKey screens a light and gives the key that
 * RenderViews sorts by; RenderViews then allocates room, picks a level from the light's screen
 * size, culls faces and casters against the main frustum, and hands the surviving faces to the
 * host. Walking and drawing are two separate passes over the lights, joined by
 * PointLightShadowWork. Allocations stay with the lights between calls, so a level change or a
 * pending reset has to force their faces to redraw.
 */
#include "renderer/shadows/PointLightShadows.h"

#include "camera/CameraDescription.h"
#include "core/BoundingBox.h"
#include "core/OrientedBox.h"
#include "core/ThreadPool.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/shadows/PointLightShadowFacePass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

namespace hvn {

namespace {

constexpr float kFaceFieldOfView = 1.5707964f;
constexpr float kFaceNear = 0.1f;

// Forward and up of each cube face in the order +x, -x, +y, -y, +z, -z, as cube maps lay them.
constexpr std::array<Vector3f, 6> kFaceForward {{
    {1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f},
}};
// The two y faces take their up from z, because an up vector parallel to forward would give LookAt
// no sideways axis.
constexpr std::array<Vector3f, 6> kFaceUp {{
    {0.0f, -1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, -1.0f, 0.0f},
}};

float Length(const Vector3f& v)
{
    return std::sqrt(Vector3f::Dot(v, v));
}

// The point on the ray from `from` through `through` at distance `range` from `from`.
Vector3f OntoRange(const Vector3f& from, const Vector3f& through, float range)
{
    const Vector3f direction = Vector3f::Normalized(through - from);
    return from + direction * range;
}

// Every face of the allocation draws again at its next pass.
void ForceRedraw(PointLightShadow& allocation)
{
    for (const std::unique_ptr<PointLightShadowFacePass>& pass : allocation.facePasses) {
        if (pass)
            pass->ForceRedraw();
    }
}

// Carries one light from the set-up loop of RenderViews to its draw loop; the arrays share the
// face index. Holding the light by shared_ptr keeps it, and so the allocation it gives back when
// it ends, alive until the faces are drawn.
struct PointLightShadowWork {
    std::shared_ptr<PointLightShadowCaster> light;
    PointLightShadow* allocation = nullptr;
    std::array<CameraMatrices, 6> cameras;
    std::array<ViewportRect, 6> rectangles {};
    std::array<bool, 6> visible {};
    std::array<std::vector<SceneDrawRecord>, 6> casters;
    Vector3f position;
    float range = 0.0f;
    std::future<void> task;
    std::shared_ptr<std::atomic<bool>> ran;
};

} // namespace

bool PointLightShadows::g_resetRequested = true;

float Sphere::ProjectedExtentSquared(const Vector3f& centre, float radius, const Matrix44& view,
                                     const Matrix44& projection)
{
    const Vector4f cv = Matrix44::Transform({centre.x, centre.y, centre.z, 1.0f}, view);
    const Vector4f e = Matrix44::Transform({centre.x, centre.y, centre.z + radius, 1.0f}, view);
    const float d = Length(e.Xyz() - cv.Xyz());
    const Vector4f m = Matrix44::Transform({cv.x, cv.y, cv.z + d, cv.w}, projection);
    const Vector4f f = Matrix44::Transform(cv, projection);
    const Vector3f difference = (m.Xyz() - f.Xyz()) * (1.0f / m.w);
    return Vector3f::Dot(difference, difference);
}

int32_t PointLightShadowLevel(float screenSize, int32_t levelCount)
{
    const int32_t last = std::max(levelCount, 1) - 1;
    // Written as a negated test so that NaN also lands on the last level instead of reaching the
    // cast below.
    if (!(screenSize > 0.0f))
        return last;
    if (screenSize >= 1.0f)
        return 0;
    // With four levels last is 3: size 0.5 gives 3 * 0.5 = 1.5 and rounds to level 2, while size
    // 0.9 gives 0.3 and level 0.
    return int32_t(std::round(float(last) * (1.0f - screenSize)));
}

uint64_t PointLightShadowKey(bool inside, float distance)
{
    // Distances past 2^32 units (or NaN) saturate rather than wrap into a near light's key.
    uint64_t n = 0xFFFFFFFFu;
    if (distance >= 0.0f && distance < 4294967296.0f)
        n = uint64_t(distance);
    // Bit 63 outranks the whole low word, so being inside beats any distance. A distance of 10.7
    // truncates to 10 and gives 4294967285; lights within the same whole unit tie, and a saturated
    // distance gives 0, the lowest rank of its group.
    return (inside ? (uint64_t(1) << 63) : 0) | (uint64_t(0xFFFFFFFFu) - n);
}

bool PointLightCandidateKey(const PointLightCandidateView& view, const Vector3f& centre, float radius, uint64_t& key)
{
    const Vector3f d = centre - view.camera;
    const float l = Length(d);
    if (radius < view.minimumRadius)
        return false;
    // Measures to the sphere's surface, not its centre: with a maximum of 12500, a light of radius
    // 500 stays a candidate at 12900 away (12400 to the surface) and drops out at 13000.
    if (std::fabs(l - radius) >= view.maximumDistance)
        return false;
    bool inside = false;
    float distance = 0.0f;
    const bool unset = std::fabs(view.reference.x) <= 1e-6f && std::fabs(view.reference.y) <= 1e-6f
        && std::fabs(view.reference.z) <= 1e-6f;
    if (unset) {
        const Vector3f fromCentre = view.camera - centre;
        inside = radius * radius > Vector3f::Dot(fromCentre, fromCentre);
        // Without a reference the rank comes from the point one radius from the light's centre
        // along viewAxis, not from the centre itself; the inside test still uses the camera and
        // the centre.
        distance = Length(d + Vector3f::Normalized(view.viewAxis) * radius);
    } else {
        const Vector3f g = view.reference - centre;
        const float squared = Vector3f::Dot(g, g);
        inside = radius * radius > squared;
        distance = std::sqrt(squared);
    }
    key = PointLightShadowKey(inside, distance);
    return true;
}

void PointLightCasterTest::Bind(const Vector3f& lightPosition, float range, const Frustum& mainFrustum)
{
    m_light = lightPosition;
    m_range = range;
    Frustum::Copy(m_mainFrustum, mainFrustum);
}

// Builds the planes directly: a basis around the light-to-caster direction, four points around the
// sphere pushed out to the range, then planes through them. The side and far planes get their sign
// from a point known to be inside, so the winding of the corner points does not matter.
void PointLightCasterTest::ShadowFrustum(Frustum& out, const Vector3f& light, float range, const Vector3f& centre,
                                         float radius)
{
    const Vector3f toCaster = centre - light;
    const float distance = Length(toCaster);
    Vector3f dir {0.0f, 0.0f, 1.0f};
    // A caster centred on the light has no direction; the +z default avoids dividing by a zero
    // distance.
    if (Vector3f::Dot(toCaster, toCaster) >= 1e-12f)
        dir = toCaster * (1.0f / distance);
    // For a direction almost along y the cross product with WorldUp would shrink towards zero and
    // could not be normalised, so x stands in.
    const Vector3f reference = std::fabs(dir.y) > 0.9999999f ? Vector3f {1.0f, 0.0f, 0.0f} : WorldUp;
    const Vector3f t = Vector3f::Normalized(Vector3f::Cross(reference, dir));
    const Vector3f b = Vector3f::Cross(dir, t);
    // Four points around the caster's sphere, one per quadrant in turn, pushed out to the range.
    const std::array<Vector3f, 4> around {
        centre + Vector3f::Normalized(t + b) * radius,
        centre + Vector3f::Normalized(b - t) * radius,
        centre + Vector3f::Normalized(-t - b) * radius,
        centre + Vector3f::Normalized(t - b) * radius,
    };
    std::array<Vector3f, 4> far {};
    for (size_t i = 0; i < 4; ++i)
        far[i] = OntoRange(light, around[i], range);

    // Side planes through the light and two neighbouring far points, wound so that the caster's
    // centre lies on their inner side.
    const std::array<Frustum::PlaneIndex, 4> sides {Frustum::Right, Frustum::Top, Frustum::Left, Frustum::Bottom};
    for (size_t i = 0; i < 4; ++i) {
        Plane& plane = out.planes[sides[i]];
        Plane::FromTriangle(plane, light, far[i], far[(i + 1) % 4]);
        if (plane.Distance(centre) < 0.0f)
            plane = Plane {-plane.a, -plane.b, -plane.c, -plane.d};
    }
    // The four far points are symmetric about dir and lie in one plane, so three of them define
    // it.
    Plane& farPlane = out.planes[Frustum::Far];
    Plane::FromTriangle(farPlane, far[0], far[1], far[2]);
    if (farPlane.Distance(light) < 0.0f)
        farPlane = Plane {-farPlane.a, -farPlane.b, -farPlane.c, -farPlane.d};
    float nearDistance = distance - radius;
    // A sphere that reaches the light would put the near plane at or behind it. At distance 10 and
    // radius 2 the plane sits at 8; at distance 1 and radius 2 it is held at 0.001.
    if (nearDistance <= 1e-6f)
        nearDistance = 0.001f;
    const Vector3f nearPoint = light + dir * nearDistance;
    Plane& nearPlane = out.planes[Frustum::Near];
    nearPlane = Plane {-farPlane.a, -farPlane.b, -farPlane.c, 0.0f};
    nearPlane.d = -Vector3f::Dot(nearPlane.Normal(), nearPoint);
    // The corners of this frustum come from its planes; no projection matrix stands behind it.
    for (float& e : out.viewProjection.m)
        e = 0.0f;
}

bool PointLightCasterTest::operator()(std::span<uint8_t> visibility, SceneDrawRecordData& data, const Frustum& frustum,
                                      int32_t viewIndex, const BoundingBox& worldBox, const OrientedBox& box) const
{
    const uint8_t v = uint8_t(Frustum::TestOrientedBox(frustum.planes, box));
    // Stored before the early return so that a rejected box also leaves its result; a negative or
    // too large index writes nothing.
    if (viewIndex >= 0 && size_t(viewIndex) < visibility.size())
        visibility[size_t(viewIndex)] = v;
    if (v == 0)
        return false;
    const Vector3f min = worldBox.min.Xyz();
    const Vector3f max = worldBox.max.Xyz();
    const Vector3f centre = (min + max) * 0.5f;
    const float radius = Length(max - min) * 0.5f;
    const Vector3f fromCentre = m_light - centre;
    // With the light inside the sphere there is no cone to build. The caster is kept, and
    // data.frustum is not written on this path.
    if (radius * radius > Vector3f::Dot(fromCentre, fromCentre))
        return true;
    ShadowFrustum(data.frustum, m_light, m_range, centre, radius);
    return Frustum::TestFrustum(data.frustum, m_mainFrustum) != Containment::Outside;
}

SceneVisibilityTest PointLightCasterTest::AsVisibilityTest() const
{
    return [this](std::span<uint8_t> visibility, SceneDrawRecordData& data, const Frustum& frustum, int32_t viewIndex,
                  const BoundingBox& worldBox, const OrientedBox& box) {
        return (*this)(visibility, data, frustum, viewIndex, worldBox, box);
    };
}

PointLightShadow* AllocatePointLightShadow(PointLightShadowAtlas& atlas)
{
    PointLightShadow* entry = atlas.TakeEntry();
    if (!entry)
        return nullptr;
    const PointLightShadowSettings& settings = atlas.Settings();
    for (uint32_t level = 0; level < settings.levelCount; ++level) {
        // Sizes halve per level: a base of 512 with three levels asks for 512, 256 and 128.
        if (!atlas.PlaceFaceTiles(*entry, settings.baseTileSize >> level)) {
            // Giving the entry back frees the squares of the levels already placed and its slot.
            atlas.Release(entry);
            return nullptr;
        }
    }
    // -1 differs from any level PointLightShadowLevel can return, so the first comparison in
    // RenderViews sets the level and forces a redraw.
    entry->currentLevel = -1;
    entry->enabled = true;
    entry->strength = 1.0f;
    return entry;
}

void PointLightShadowsBlock::Fill(std::span<PointLightShadow* const> allocations,
                                  const PointLightShadowSettings& settings, uint32_t atlasSide, uint32_t cellSize)
{
    const float side = float(atlasSide);
    const float texel = atlasSide != 0 ? 1.0f / side : 0.0f;
    const float fadeEnd = settings.maxDistance;
    const float fadeStart = settings.word4 * fadeEnd;
    for (const PointLightShadow* allocation : allocations) {
        if (!allocation || allocation->id >= kEntries)
            continue;
        // Offsets are in bytes and words in floats, hence the division by 4: id 2 starts at word
        // 72.
        float* entry = words.data() + allocation->id * (kEntrySize / 4);
        const int32_t level = allocation->currentLevel;
        const bool usable = level >= 0 && size_t(level) < allocation->tileSets.size();
        float* fade = entry + kEnabledFadeViewParamsOffset / 4;
        fade[0] = allocation->enabled && usable ? 1.0f : 0.0f;
        fade[1] = fadeStart;
        fade[2] = fadeEnd;
        // Inverse length of the fade band: a maximum of 100 and a word4 of 0.8 give a start of 80
        // and 1 / 20 = 0.05.
        fade[3] = 1.0f / (fadeEnd - fadeStart);
        float* filter = entry + kFilterBiasParamsOffset / 4;
        filter[0] = float(settings.filterQuality);
        filter[1] = settings.word12To14[2];
        filter[2] = usable ? settings.levelDepthOffsets[size_t(std::min(level, 3))] : 0.0f;
        filter[3] = allocation->strength;
        // Without a usable level there are no rectangles to write; the old ones stay in the entry,
        // whose first word is now 0.
        if (!usable)
            continue;
        const std::array<ViewportRect, 6> rectangles = PointLightShadows::FaceRectangles(*allocation, level, cellSize);
        const float faceSize = float(rectangles[0].width);
        entry[kFaceUVScaleOffset / 4] = faceSize * texel;
        entry[kFaceUVScaleOffset / 4 + 1] = faceSize * texel;
        entry[kFaceUVTexelSizeOffset / 4] = texel;
        entry[kFaceUVTexelSizeOffset / 4 + 1] = texel;
        for (size_t face = 0; face < 6; ++face) {
            const ViewportRect& r = rectangles[face];
            float* extents = entry + kFaceUVExtentsOffset / 4 + 4 * face;
            // In an atlas of 2048, a face at x 512 and 256 wide runs from 0.25 to 0.375.
            extents[0] = float(r.x) * texel;
            extents[1] = float(r.y) * texel;
            extents[2] = float(r.x + r.width) * texel;
            extents[3] = float(r.y + r.height) * texel;
        }
    }
}

CameraMatrices PointLightShadows::FaceCamera(uint32_t face, const Vector3f& position, float range)
{
    CameraDescription description;
    CameraDescription::InitDefaults(description);
    description.fieldOfView = kFaceFieldOfView;
    description.aspect = 1.0f;
    description.nearPlane = kFaceNear;
    description.farPlane = range;
    CameraMatrices projectionOnly;
    ViewTransforms::FromCamera(projectionOnly, description);
    Matrix44 view;
    Matrix44::LookAt(view, position, position + kFaceForward[face % 6], kFaceUp[face % 6], 1.0f);
    CameraMatrices camera;
    CameraMatrices::Set(camera, view, projectionOnly.projection);
    camera.eye = {position.x, position.y, position.z, 1.0f};
    return camera;
}

std::array<ViewportRect, 6> PointLightShadows::FaceRectangles(const PointLightShadow& allocation, int32_t level,
                                                              uint32_t cellSize)
{
    std::array<ViewportRect, 6> rectangles {};
    // An allocation without a level, or a level it has no squares for, gives six empty rectangles.
    if (level < 0 || size_t(level) >= allocation.tileSets.size())
        return rectangles;
    const ShadowTileSet& set = allocation.tileSets[size_t(level)];
    for (size_t face = 0; face < 6; ++face) {
        const ShadowTile& tile = set.tiles[face];
        // Tile positions count cells but sides are already texels: with cells of 64, a tile at x 3
        // with side 256 becomes x 192, width 256.
        rectangles[face] = ViewportRect {int32_t(tile.x * cellSize), int32_t(tile.y * cellSize), int32_t(tile.side),
                                         int32_t(tile.side), 0.0f, 1.0f};
    }
    return rectangles;
}

PointLightShadows::Counts PointLightShadows::RenderViews(PointLightShadowHost& host, PointLightShadowAtlas& atlas,
                                                         std::vector<PointLightShadowListEntry>& list,
                                                         const ViewInput& view, ThreadPool* pool,
                                                         PointLightShadowsBlock& block)
{
    Counts counts;
    const AtlasGrid* grid = atlas.Grid();
    const uint32_t side = grid ? uint32_t(std::max(grid->TextureSize(), 0)) : 0;
    const uint32_t cellSize = grid ? grid->Descriptor().cellSize : 0;

    // 1. A reset redraws every face of every allocation over a cleared atlas.
    if (g_resetRequested) {
        {
            // The lock covers just the walk over the active list and is released before the host
            // clears the atlas. The faces must redraw because the clear wipes what they held.
            std::lock_guard<std::mutex> lock(atlas.Mutex());
            for (PointLightShadow* allocation : atlas.ActiveShadows())
                ForceRedraw(*allocation);
        }
        host.ClearAtlas(side);
        g_resetRequested = false;
    }

    // 2. and 3.
    std::sort(list.begin(), list.end(),
              [](const PointLightShadowListEntry& a, const PointLightShadowListEntry& b) { return a.key > b.key; });
    host.SetFacePassEffect(!list.empty());
    std::vector<PointLightShadowWork> work;
    work.reserve(list.size());

    // 4. Allocation, level and face views of each light.
    const Vector3f cameraPosition = view.mainCamera.eye.Xyz();
    for (PointLightShadowListEntry& entry : list) {
        std::shared_ptr<PointLightShadowCaster> light = entry.light.lock();
        if (!light)
            continue;
        if (!light->allocation)
            light->allocation = AllocatePointLightShadow(atlas);
        // After a failed allocation the pointer stays null, so the next call tries again.
        PointLightShadow* allocation = light->allocation;
        if (!allocation)
            continue;
        ++counts.lights;
        const float range = light->Radius();
        const Vector3f position = light->Position();

        // Inside the light's range the size counts as 1; with the bias it becomes 0.9, which for
        // four levels still selects level 0.
        float size = 1.0f;
        const Vector3f fromLight = cameraPosition - position;
        if (Vector3f::Dot(fromLight, fromLight) >= range * range) {
            size = 2.0f * std::sqrt(Sphere::ProjectedExtentSquared(position, range, view.mainCamera.view,
                                                                  view.mainCamera.projection));
        }
        size += kSizeBias;
        const int32_t level = PointLightShadowLevel(size, int32_t(allocation->tileSets.size()));
        // A new level means other squares in the atlas, so faces drawn at the old level cannot be
        // reused.
        if (level != allocation->currentLevel) {
            allocation->currentLevel = level;
            ForceRedraw(*allocation);
        }

        PointLightShadowWork& w = work.emplace_back();
        w.light = light;
        w.allocation = allocation;
        w.rectangles = FaceRectangles(*allocation, level, cellSize);
        w.position = position;
        w.range = range;
        PointLightCasterTest test;
        test.Bind(position, range, view.mainFrustum);
        const SceneVisibilityTest visibility = test.AsVisibilityTest();
        for (uint32_t face = 0; face < 6; ++face) {
            w.cameras[face] = FaceCamera(face, position, range);
            Frustum faceFrustum;
            Frustum::FromMatrices(faceFrustum, w.cameras[face].view, w.cameras[face].projection);
            w.visible[face] = Frustum::TestFrustum(faceFrustum, view.mainFrustum) != Containment::Outside;
            if (!w.visible[face])
                continue;
            ++counts.facesWalked;
            w.casters[face].reserve(kFaceRecordReserve);
            // With an empty scene the face is still drawn, with no casters.
            if (host.SceneHasContent())
                host.WalkFace(faceFrustum, visibility, w.casters[face]);
        }
        // The hand-off to the workers: the faces draw once the light's task has run. A pool that
        // is stopping drops the task; its future then holds a broken promise and the flag stays
        // clear, so the light draws nothing this call.
        w.ran = std::make_shared<std::atomic<bool>>(false);
        if (pool) {
            // The task holds its own reference to the flag, so it does not touch the work item,
            // which lives in a local vector.
            std::shared_ptr<std::atomic<bool>> ran = w.ran;
            w.task = pool->Submit([ran] { ran->store(true, std::memory_order_release); });
        } else {
            w.ran->store(true, std::memory_order_relaxed);
        }
    }

    // 5. The faces, in list order.
    for (PointLightShadowWork& w : work) {
        // wait, unlike get, does not throw when the promise was broken; the flag below tells the
        // two outcomes apart.
        if (w.task.valid())
            w.task.wait();
        if (!w.ran->load(std::memory_order_acquire)) {
            ++counts.lightsSkippedByPool;
            continue;
        }
        for (uint32_t face = 0; face < 6; ++face) {
            if (!w.visible[face])
                continue;
            PointLightFaceDraw draw;
            draw.allocation = w.allocation;
            draw.face = face;
            draw.position = w.position;
            draw.range = w.range;
            draw.camera = w.cameras[face];
            draw.rectangle = w.rectangles[face];
            // Points into work, which no longer grows; the pointer is good until RenderViews
            // returns.
            draw.casters = &w.casters[face];
            host.DrawFace(draw);
            ++counts.facesDrawn;
        }
    }

    // 6. and 7.
    host.SetFacePassEffect(false);
    if (host.SupportsUniformBuffers()) {
        std::vector<PointLightShadow*> allocations;
        {
            std::lock_guard<std::mutex> lock(atlas.Mutex());
            // Copies the list so that Fill and the upload run without the lock. It holds the
            // active allocations of the whole atlas, not just those of this call's lights.
            allocations = atlas.ActiveShadows();
        }
        block.Fill(allocations, atlas.Settings(), side, cellSize);
        host.UploadBlock(block);
    }
    return counts;
}

} // namespace hvn
