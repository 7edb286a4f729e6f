#pragma once

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "renderer/sceneview/SceneWalk.h"
#include "renderer/shadows/PointLightShadowAtlas.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class ThreadPool;

// A sphere's size on screen.
struct Sphere {
    // The squared clip-space length of the radius, measured along the view axis at the sphere's
    // centre: centre and radius through `view`, then the centre and the centre pushed back by the
    // radius through `projection`, their difference over the pushed point's w.
    [[nodiscard]] static float ProjectedExtentSquared(const Vector3f& centre, float radius, const Matrix44& view,
                                                      const Matrix44& projection);
};

// The shadow quality level of a light of screen size `screenSize` (size bias already added):
// the largest level at 0 or below, level 0 at 1 or above, between them the last level times
// (1 - size) rounded half away from zero.
[[nodiscard]] int32_t PointLightShadowLevel(float screenSize, int32_t levelCount);

// The sort key of a shadow candidate: lights holding the camera (or the reference position)
// first, then nearer before farther, when keys are sorted largest first.
[[nodiscard]] uint64_t PointLightShadowKey(bool inside, float distance);

// What candidate collection needs of the point-light-shadow settings and the view.
struct PointLightCandidateView {
    Vector3f camera;
    // Elements 2, 6 and 10 of the view matrix.
    Vector3f viewAxis;
    // (0, 0, 0) is unset.
    Vector3f reference;
    float minimumRadius = 0.0f;
    float maximumDistance = 12500.0f;
};
// The key of a light sphere (centre, radius) when it may cast shadows this frame; false for a
// sphere too small or too far away.
[[nodiscard]] bool PointLightCandidateKey(const PointLightCandidateView& view, const Vector3f& centre, float radius,
                                          uint64_t& key);

// The shadow-caster test of a light's face walks: a caster must overlap the main view's frustum
// with the volume its shadow can reach from the light (the light's range). A caster holding the
// light is always drawn. The caster's shadow frustum is left in the record for later use. The
// caller keeps the test alive through the walk. Main thread.
class PointLightCasterTest {
public:
    void Bind(const Vector3f& lightPosition, float range, const Frustum& mainFrustum);

    [[nodiscard]] bool operator()(std::span<uint8_t> visibility, SceneDrawRecordData& data, const Frustum& frustum,
                                  int32_t viewIndex, const BoundingBox& worldBox, const OrientedBox& box) const;
    [[nodiscard]] SceneVisibilityTest AsVisibilityTest() const;

    // The frustum from the light through the caster's sphere out to the light's range.
    static void ShadowFrustum(Frustum& out, const Vector3f& light, float range, const Vector3f& centre, float radius);

private:
    Vector3f m_light;
    float m_range = 0.0f;
    Frustum m_mainFrustum;
};

// Allocates a light's shadow: a block slot and, at every level, six free face squares. Any
// failure leaves the atlas as it was (the squares already marked are given back) and answers
// null. The allocation starts with no level chosen. Main thread.
[[nodiscard]] PointLightShadow* AllocatePointLightShadow(PointLightShadowAtlas& atlas);

// The std140 "PointLightShadows" block: four entries of 144 bytes, one per block slot.
struct PointLightShadowsBlock {
    static constexpr size_t kSize = 576;
    static constexpr size_t kEntrySize = 144;
    static constexpr size_t kEntries = 4;
    // Byte offsets inside an entry; the six face extents follow each other 16 bytes apart.
    static constexpr size_t kEnabledFadeViewParamsOffset = 0;
    static constexpr size_t kFilterBiasParamsOffset = 16;
    static constexpr size_t kFaceUVScaleOffset = 32;
    static constexpr size_t kFaceUVTexelSizeOffset = 40;
    static constexpr size_t kFaceUVExtentsOffset = 48;

    std::array<float, kSize / 4> words {};

    // Fills the entry of each allocation's slot from its current level (an allocation without
    // one is written disabled); other entries keep what they held.
    void Fill(std::span<PointLightShadow* const> allocations, const PointLightShadowSettings& settings,
              uint32_t atlasSide, uint32_t cellSize);
};
static_assert(sizeof(PointLightShadowsBlock) == PointLightShadowsBlock::kSize);

// A light that may cast a point-light shadow, as the shadow views see it.
class PointLightShadowCaster {
public:
    virtual ~PointLightShadowCaster() = default;
    [[nodiscard]] virtual Vector3f Position() const = 0;
    [[nodiscard]] virtual float Radius() const = 0;
    // The light's allocation; null until one is made. The light gives it back when it ends.
    PointLightShadow* allocation = nullptr;
};

struct PointLightShadowListEntry {
    std::weak_ptr<PointLightShadowCaster> light;
    uint64_t key = 0;
};

// One face the views decided to draw: the light, its allocation, the face number, its view and
// the casters its walk found.
struct PointLightFaceDraw {
    PointLightShadow* allocation = nullptr;
    uint32_t face = 0;
    // The light's position and range (the face camera's far plane).
    Vector3f position;
    float range = 0.0f;
    CameraMatrices camera;
    ViewportRect rectangle;
    const std::vector<SceneDrawRecord>* casters = nullptr;
};

// What the point-light shadow views need of the renderer and the scene. The renderer answers
// with its atlas target and passes; tests give a recording double. Main thread.
class PointLightShadowHost {
public:
    virtual ~PointLightShadowHost() = default;
    // Clears the whole atlas to depth 1.0 (viewport and scissor over the atlas, stock depth state).
    virtual void ClearAtlas(uint32_t side) = 0;
    // Switches the face-pass effect of the view on or off.
    virtual void SetFacePassEffect(bool on) = 0;
    // Whether the scene has anything to walk.
    [[nodiscard]] virtual bool SceneHasContent() const = 0;
    // Walks the scene from its root for one face into `records` with the face's frustum and the
    // caster test.
    virtual void WalkFace(const Frustum& faceFrustum, const SceneVisibilityTest& test,
                          std::vector<SceneDrawRecord>& records) = 0;
    // Collects, prepares and runs the face's pass for its view.
    virtual void DrawFace(const PointLightFaceDraw& face) = 0;
    [[nodiscard]] virtual bool SupportsUniformBuffers() const = 0;
    // Uploads the block when it differs from the last upload.
    virtual void UploadBlock(const PointLightShadowsBlock& block) = 0;
};

// The point-light shadow views of one scene view: ranks the lights chosen this frame, gives
// them atlas room, picks each light's level from its size on screen, walks and draws the cube
// faces the camera can see and fills the lights' shadow block. Main thread.
class PointLightShadows {
public:
    static constexpr float kSizeBias = -0.1f;
    static constexpr int32_t kFaceWalkIndex = 6;
    static constexpr size_t kFaceRecordReserve = 512;

    // What the caller's view gives.
    struct ViewInput {
        CameraMatrices mainCamera;
        Frustum mainFrustum;
    };

    // Set when the shadow settings change or while the shadows were off: the next call clears the
    // atlas and redraws every face. Both start set.
    static void RequestReset() { g_resetRequested = true; }
    [[nodiscard]] static bool ResetRequested() { return g_resetRequested; }

    // The calls's bookkeeping, for tests and the debug panel.
    struct Counts {
        size_t lights = 0;
        size_t facesWalked = 0;
        size_t facesDrawn = 0;
        size_t lightsSkippedByPool = 0;
    };

    // `pool` runs the empty hand-off task of each light (null: none is queued and the faces are
    // drawn at once).
    static Counts RenderViews(PointLightShadowHost& host, PointLightShadowAtlas& atlas,
                              std::vector<PointLightShadowListEntry>& list, const ViewInput& view, ThreadPool* pool,
                              PointLightShadowsBlock& block);

    // The view of cube face `face` (+x, -x, +y, -y, +z, -z) of a light at `position` with range
    // `range`: a 90-degree square perspective from 0.1 out to the range.
    [[nodiscard]] static CameraMatrices FaceCamera(uint32_t face, const Vector3f& position, float range);
    // The six face squares of an allocation's level, in texels.
    [[nodiscard]] static std::array<ViewportRect, 6> FaceRectangles(const PointLightShadow& allocation, int32_t level,
                                                                    uint32_t cellSize);

private:
    static bool g_resetRequested;
};

} // namespace hvn
