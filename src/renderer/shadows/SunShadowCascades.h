#pragma once

#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "renderer/sceneview/SceneWalk.h"
#include "shaders/BlockEffects.h"
#include "shaders/ValueRamp.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

struct BoundingBox;
struct OrientedBox;

// The sun direction of its transition at `t` (ValueRamp::kSettled while transitions are not
// timed), normalised; a zero vector stays zero.
[[nodiscard]] Vector3f SunDirectionAt(const Vec3Ramp& transition, uint64_t t);
// Whether the transition is under way at `t`: start <= t < end.
[[nodiscard]] bool SunTransitionRunning(const Vec3Ramp& transition, uint64_t t);
// The shadow strength of its transition at the frame time: with transitions timed and the end
// still ahead, the start before the start time and the linear blend after it; otherwise the end.
// Clamped to [0, 1].
[[nodiscard]] float SunShadowStrength(const ValueRamp<1>& transition, uint64_t frameTime, bool transitionsOn);

// Rounds halves away from zero; magnitudes of 2^23 and more carry no fraction and stay.
[[nodiscard]] float RoundHalfAwayFromZero(float value);

// Whether last frame's cascade tiles may be kept: the device has depth-stencil textures, the sun
// is not moving, the camera moved less than 12.5 units and turned by (almost) nothing. The
// camera's forward axis is elements 8-10 of each view matrix.
[[nodiscard]] bool SunShadowCacheValid(bool depthStencilTextures, bool sunMoving, const Vector3f& cameraPosition,
                                       const Vector3f& lastCameraPosition, const Matrix44& view,
                                       const Matrix44& lastView);

// The blend of logarithmic and linear splits: 5 x scale rounded half away from zero, times the
// base, over 5. A whole number of fifths keeps the blend stable under small scale changes.
[[nodiscard]] float SunSplitBlend(float splitScale, float blendBase);

// The sun's light view: from `cameraPosition` along `sunDirection`, 500 units out, with y up;
// a sun (nearly) straight up or down takes x as up instead.
[[nodiscard]] Matrix44 SunLightView(const Vector3f& cameraPosition, const Vector3f& sunDirection);

// The matrices taking cascade i's clip space into its quarter of an atlas of `atlasSize` texels,
// one texel inside the tile's border, with the cascade's depth offset.
[[nodiscard]] std::array<Matrix44, 4> SunTileMatrices(uint32_t atlasSize, const std::array<float, 4>& depthOffsets);

// The far view depth of each cascade: a blend `lambda` of the logarithmic and the linear split
// of near..far into `cascadeCount` slices (at most four). Unused entries repeat the last split.
[[nodiscard]] std::array<float, 4> SunSplitDepths(float nearDepth, float farDepth, float lambda,
                                                  uint32_t cascadeCount);

// Counts one frame for each of the first `cascadeCount` cascades and answers, as bits, the
// cascades to refit and redraw: those whose interval is due or that cannot keep their tile. The
// counter of a cascade to redraw restarts at 0.
[[nodiscard]] uint32_t SunCascadesDue(std::array<uint32_t, 4>& counters, const std::array<int32_t, 4>& intervals,
                                      uint32_t cascadeCount, bool cacheValid);

// Where the fade to unshadowed begins: a fraction of the way through the last cascade.
[[nodiscard]] float SunFadeStart(const std::array<float, 4>& splits, uint32_t cascadeCount, float fraction);

// One cascade as the shader block describes it.
struct SunCascadeRecord {
    Matrix44 lightViewProjection;
    Matrix44 textureViewProjection;
    Vector3f sphereCentre;
    float sphereRadius = 0.0f;
};

// The inputs of the "SunlightShadows" block.
struct SunlightShadowsInputs {
    std::array<float, 4> splits {};
    uint32_t atlasSize = 2048;
    uint32_t tileSize = 1024;
    float strength = 1.0f;
    uint32_t cascadeCount = 4;
    float nearDepth = 0.1f;
    float farDepth = 150.0f;
    float fadeStartFraction = 0.8f;
    float lowQualityFraction = 0.7f;
    std::array<Matrix44, 4> tileMatrices;
    std::array<SunCascadeRecord, 4> cascades;
};

// The std140 "SunlightShadows" block, as uploaded.
struct SunlightShadowsBlock {
    static constexpr size_t kSize = 656;
    // Byte offsets of the members the client writes (std140; arrays of four, 16 bytes apart, the
    // matrices 64 apart).
    static constexpr size_t kCascadeFrustumViewDepthsOffset = 0;
    static constexpr size_t kMappingParamsOffset = 16;
    static constexpr size_t kFadeAttenParamsOffset = 32;
    static constexpr size_t kProjTexMatScaleOffset = 48;
    static constexpr size_t kProjTexMatOffsetOffset = 112;
    static constexpr size_t kViewProjTexMatrixOffset = 176;
    static constexpr size_t kWorldBoundingSpheresOffset = 432;
    static constexpr size_t kMinAtlasExtentsOffset = 496;
    static constexpr size_t kMaxAtlasExtentsOffset = 560;
    static constexpr size_t kSplitSelectionFlagsOffset = 624;
    static constexpr size_t kLowShadowQualityDepthOffset = 652;

    std::array<float, kSize / 4> words {};

    // Writes every member the shaders read; entries of cascades at or past the cascade count
    // (clamped to four) keep what they held.
    void Fill(const SunlightShadowsInputs& inputs);
};
static_assert(sizeof(SunlightShadowsBlock) == SunlightShadowsBlock::kSize);

// The shadow-caster test of one cascade's walk. A node whose box misses the cascade is no
// caster; nor is one whose shadow, swept along the sun to the ground, stays well outside the
// camera's view; nor, for cascades past the third, one that lies wholly inside this cascade and
// wholly inside a cascade at least two before it (that cascade has drawn it already, at a finer
// resolution). The caller keeps the test alive through the walk. Main thread.
class SunCasterTest {
public:
    // View index of cascade 0's walk; cascade i walks under kFirstViewIndex + i.
    static constexpr int32_t kFirstViewIndex = 2;

    void Bind(const Frustum& mainFrustum, const Vector3f& sunDirection, int32_t cascadeNumber);

    [[nodiscard]] bool operator()(std::span<uint8_t> visibility, const Frustum& frustum, int32_t viewIndex,
                                  const OrientedBox& box) const;
    // The test in the form the scene walk takes; it refers to this object.
    [[nodiscard]] SceneVisibilityTest AsVisibilityTest() const;

    // Whether the box's shadow, swept from its centre along the sun down to height 0, lies well
    // outside one plane of `mainFrustum`.
    [[nodiscard]] static bool SweptShadowOutside(const Frustum& mainFrustum, const Vector3f& sunDirection,
                                                 const OrientedBox& box);

private:
    Frustum m_mainFrustum;
    Vector3f m_sunDirection;
    int32_t m_cascadeNumber = 0;
};

// What the sun's cascades keep between renders of one scene view. Main thread.
struct SunShadowState {
    Vector3f sunDirection {0.0f, -1.0f, 0.0f};
    Vector3f previousSunDirection {0.0f, -1.0f, 0.0f};
    std::array<uint32_t, 4> frameCounters {};
    bool cacheValid = false;
    // What the set-up decided for this frame's cascade views and blocks.
    float splitBlend = 0.0f;
    std::array<float, 4> splits {};
    Matrix44 lightView;
    Matrix44 mainView;
    // The cascades refitted this frame, as bits.
    uint32_t due = 0;
    // The caster test the cascade walks share; it must outlive them.
    SunCasterTest casterTest;
    std::vector<SceneDrawRecord> casters;
    // The block image last filled; entries of cascades not in use keep their old values.
    SunlightShadowsBlock block;
};

} // namespace hvn
