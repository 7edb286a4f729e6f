/*
 * Does the arithmetic behind the sun's cascaded shadows: the light's direction and view, the split
 * depths, which cascades to redraw, the shader block and the culling of casters. The free
 * functions keep no state; callers pass in what lasts between frames, such as the frame counters.
 * SunShadowCacheValid gives the kind of answer SunCascadesDue takes, and split depths feed both
 * SunFadeStart and the block. SunCasterTest does keep state: it is bound to a cascade before that
 * cascade's walk and relies on visibility results left by earlier walks.
 */
#include "renderer/shadows/SunShadowCascades.h"

#include "core/BoundingBox.h"
#include "core/OrientedBox.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hvn {

namespace {

constexpr float kFloatEpsilon = std::numeric_limits<float>::epsilon();
constexpr float kLightViewDistance = 500.0f;
// 12.5 units squared.
constexpr float kCacheMoveLimitSquared = 156.25f;
// Cosine of the largest turn allowed; for unit axes it is about 0.08 degrees.
constexpr float kCacheTurnLimit = 0.999999f;
// Pairs of x and y, one per cascade: 0 and 1 fill the row at y 0.25, 2 and 3 the row at y 0.75.
// Fill computes the same layout from the cascade index.
constexpr std::array<float, 8> kTileCentres {0.25f, 0.25f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f};

// The sweep reaches a little past the ground point and the radius stays a little inside the
// box, so the test rejects only casters whose shadow plainly misses the view.
constexpr float kSweepReach = 1.175f;
constexpr float kSweepRadiusScale = 0.825f;

float CascadeLength(const Vector3f& v)
{
    return std::sqrt(Vector3f::Dot(v, v));
}

void Store(std::span<float> words, size_t byteOffset, std::initializer_list<float> values)
{
    // Offsets are in bytes and must be multiples of 4: offset 16 starts at word 4. The caller
    // keeps the range inside the block.
    size_t i = byteOffset / 4;
    for (float value : values)
        words[i++] = value;
}

void StoreMatrix(std::span<float> words, size_t byteOffset, const Matrix44& m)
{
    std::copy(std::begin(m.m), std::end(m.m), words.begin() + ptrdiff_t(byteOffset / 4));
}

} // namespace

Vector3f SunDirectionAt(const Vec3Ramp& transition, uint64_t t)
{
    const std::array<float, 3> d = SampleDirection(transition, t);
    // SunLightView recognises a vertical sun by a dot product near 1, which only works with a
    // direction of length 1.
    return Vector3f::Normalized({d[0], d[1], d[2]});
}

bool SunTransitionRunning(const Vec3Ramp& transition, uint64_t t)
{
    // The end is exclusive: with start 100 and end 200, time 100 is running and time 200 is not.
    // Equal start and end never run.
    return transition.startMs <= t && t < transition.endMs;
}

float SunShadowStrength(const ValueRamp<1>& transition, uint64_t frameTime, bool transitionsOn)
{
    const float strength = transition.Sample(transitionsOn ? frameTime : ValueRamp<1>::kSettled)[0];
    // NaN ends as 0.
    return strength > 0.0f ? std::min(strength, 1.0f) : 0.0f;
}

float RoundHalfAwayFromZero(float value)
{
    // The negated comparison also catches NaN and infinity, which are returned unchanged.
    if (!(std::fabs(value) < 8388608.0f))
        return value;
    return std::round(value);
}

bool SunShadowCacheValid(bool depthStencilTextures, bool sunMoving, const Vector3f& cameraPosition,
                         const Vector3f& lastCameraPosition, const Matrix44& view, const Matrix44& lastView)
{
    if (!depthStencilTextures || sunMoving)
        return false;
    const Vector3f moved = cameraPosition - lastCameraPosition;
    // Compares squares to avoid a root. A move of exactly 12.5 units already drops the cache.
    if (Vector3f::Dot(moved, moved) >= kCacheMoveLimitSquared)
        return false;
    const Vector3f forward {view.m[8], view.m[9], view.m[10]};
    const Vector3f lastForward {lastView.m[8], lastView.m[9], lastView.m[10]};
    return std::fabs(Vector3f::Dot(forward, lastForward)) > kCacheTurnLimit;
}

float SunSplitBlend(float splitScale, float blendBase)
{
    // With scale 0.5 and base 0.8, 2.5 rounds to 3, giving 3 x 0.8 x 0.2 = 0.48.
    return RoundHalfAwayFromZero(5.0f * splitScale) * blendBase * 0.2f;
}

Matrix44 SunLightView(const Vector3f& cameraPosition, const Vector3f& sunDirection)
{
    Vector3f up = WorldUp;
    // An up vector parallel to the view direction leaves the sideways axis undefined, so a
    // near-vertical sun needs another one.
    if (std::fabs(Vector3f::Dot(WorldUp, sunDirection)) + kFloatEpsilon > 1.0f)
        up = {1.0f, 0.0f, 0.0f};
    Matrix44 view;
    Matrix44::LookAt(view, cameraPosition, sunDirection, up, kLightViewDistance);
    return view;
}

std::array<Matrix44, 4> SunTileMatrices(uint32_t atlasSize, const std::array<float, 4>& depthOffsets)
{
    const float reciprocal = atlasSize != 0 ? 1.0f / float(atlasSize) : 0.0f;
    // Clip space spans -1 to 1, so a scale of 0.25 would fill a tile half the atlas wide. Taking
    // off one texel leaves a border: at 2048 texels, cascade 0 covers about 0.000488 to 0.499512.
    const float scale = 0.25f - reciprocal;
    std::array<Matrix44, 4> tiles;
    for (size_t i = 0; i < tiles.size(); ++i) {
        Matrix44& m = tiles[i];
        m = Matrix44 {};
        m.m[0] = scale;
        m.m[5] = scale;
        m.m[10] = 1.0f;
        m.m[12] = kTileCentres[2 * i];
        m.m[13] = kTileCentres[2 * i + 1];
        m.m[14] = depthOffsets[i];
    }
    return tiles;
}

std::array<float, 4> SunSplitDepths(float nearDepth, float farDepth, float lambda, uint32_t cascadeCount)
{
    float step = 0.25f;
    uint32_t computed = 4;
    // A count of 0 is treated as 1, and the single split then lands on farDepth.
    if (cascadeCount < 2) {
        step = 1.0f;
        computed = 1;
    } else if (cascadeCount < 4) {
        step = 1.0f / float(cascadeCount);
        computed = cascadeCount;
    }
    std::array<float, 4> splits {};
    for (uint32_t k = 0; k < computed; ++k) {
        const float fraction = step * float(k + 1);
        // Near must be above zero, since it divides. With near 1, far 100, lambda 0.5 and two
        // cascades, the first split is 10 x 0.5 + 50.5 x 0.5 = 30.25 and the second is 100.
        splits[k] = std::pow(farDepth / nearDepth, fraction) * lambda * nearDepth
            + (nearDepth + (farDepth - nearDepth) * fraction) * (1.0f - lambda);
    }
    for (uint32_t k = computed; k < splits.size(); ++k)
        splits[k] = splits[computed - 1];
    return splits;
}

uint32_t SunCascadesDue(std::array<uint32_t, 4>& counters, const std::array<int32_t, 4>& intervals,
                        uint32_t cascadeCount, bool cacheValid)
{
    uint32_t due = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(cascadeCount, 4); ++i) {
        ++counters[i];
        // The counter is raised before the test, so an interval of 3 redraws on every third frame
        // while the cache holds, and 1 or less redraws each frame. The 64-bit comparison keeps a
        // negative interval negative. An invalid cache makes each cascade in use due and restarts
        // its count.
        if (cacheValid && int64_t(counters[i]) < int64_t(intervals[i]))
            continue;
        due |= 1u << i;
        counters[i] = 0;
    }
    return due;
}

float SunFadeStart(const std::array<float, 4>& splits, uint32_t cascadeCount, float fraction)
{
    // A single cascade has no earlier split, so its slice is measured from depth 0.
    if (cascadeCount < 2)
        return splits[0] * fraction;
    const uint32_t last = std::min<uint32_t>(cascadeCount, 4) - 1;
    // With splits 10, 30, 70 and 150 and fraction 0.8, the fade starts at 70 + 80 x 0.8 = 134.
    return splits[last - 1] + (splits[last] - splits[last - 1]) * fraction;
}

void SunlightShadowsBlock::Fill(const SunlightShadowsInputs& in)
{
    const std::span<float> w(words);
    const float size = float(in.atlasSize);
    const float texel = in.atlasSize != 0 ? 1.0f / size : 0.0f;
    const uint32_t count = std::min<uint32_t>(in.cascadeCount, 4);
    const float fadeStart = SunFadeStart(in.splits, in.cascadeCount, in.fadeStartFraction);

    Store(w, kCascadeFrustumViewDepthsOffset, {in.splits[0], in.splits[1], in.splits[2], in.splits[3]});
    Store(w, kMappingParamsOffset, {texel, 1.0f / (float(in.tileSize) - 2.0f * texel), in.strength, float(in.cascadeCount)});
    // The third value turns distance past the fade start into a 0 to 1 ramp, for example 1 / (150
    // - 134) = 0.0625. farDepth must lie beyond fadeStart, or the reciprocal is infinite or
    // negative.
    Store(w, kFadeAttenParamsOffset, {fadeStart, in.farDepth, 1.0f / (in.farDepth - fadeStart), texel});
    for (uint32_t i = 0; i < count; ++i) {
        const SunCascadeRecord& cascade = in.cascades[i];
        Matrix44 t;
        Matrix44::Multiply(t, cascade.lightViewProjection, in.tileMatrices[i]);
        // Only the diagonal and the translation of this product are stored, so off-diagonal terms
        // of lightViewProjection do not reach the block. The product with textureViewProjection
        // below is stored whole.
        Store(w, kProjTexMatScaleOffset + 16 * i, {t.m[0], t.m[5], t.m[10], t.m[15]});
        Store(w, kProjTexMatOffsetOffset + 16 * i, {t.m[12], t.m[13], t.m[14], 0.0f});
        Matrix44 textureMatrix;
        Matrix44::Multiply(textureMatrix, cascade.textureViewProjection, in.tileMatrices[i]);
        StoreMatrix(w, kViewProjTexMatrixOffset + 64 * i, textureMatrix);
        // The fourth value is the squared radius, which suits a test on squared distance.
        Store(w, kWorldBoundingSpheresOffset + 16 * i,
              {cascade.sphereCentre.x, cascade.sphereCentre.y, cascade.sphereCentre.z,
               cascade.sphereRadius * cascade.sphereRadius});
        // Column and row of the tile. Cascade 1 in a 2048 atlas gets the inner rectangle 0.500488,
        // 0.000488 to 0.999512, 0.499512 and the full tile 0.5, 0 to 1, 0.5.
        const float x = float(i & 1);
        const float y = float(i / 2);
        Store(w, kMinAtlasExtentsOffset + 16 * i,
              {texel + x / 2.0f, texel + y / 2.0f, 0.5f - texel + x / 2.0f, 0.5f - texel + y / 2.0f});
        Store(w, kMaxAtlasExtentsOffset + 16 * i, {x / 2.0f, y / 2.0f, (x + 1.0f) / 2.0f, (y + 1.0f) / 2.0f});
    }
    // Runs over all four entries, unlike the loop above: a flag of 0 marks a cascade whose other
    // entries may still hold old values.
    for (uint32_t i = 0; i < 4; ++i)
        w[kSplitSelectionFlagsOffset / 4 + i] = i < count ? 1.0f : 0.0f;
    // Near 0.1, far 150 and fraction 0.7 give 0.1 + 149.9 x 0.7 = 105.03.
    w[kLowShadowQualityDepthOffset / 4] = in.nearDepth + (in.farDepth - in.nearDepth) * in.lowQualityFraction;
}

void SunCasterTest::Bind(const Frustum& mainFrustum, const Vector3f& sunDirection, int32_t cascadeNumber)
{
    // Must run before each cascade's walk when walks share this object, because the test reads
    // these members at every call.
    Frustum::Copy(m_mainFrustum, mainFrustum);
    m_sunDirection = sunDirection;
    m_cascadeNumber = cascadeNumber;
}

bool SunCasterTest::SweptShadowOutside(const Frustum& mainFrustum, const Vector3f& sunDirection,
                                       const OrientedBox& box)
{
    const Vector3f centre = box.centre.Xyz();
    // A sun on the horizon never reaches the ground: the quotient is infinite or NaN, and the
    // comparisons below then keep the caster.
    const float reach = std::fabs(centre.y / -Vector3f::Dot(sunDirection, WorldUp)) * kSweepReach;
    // With the sun straight down and a centre at height 10, reach is 11.75 and the sweep ends at
    // height -1.75.
    const Vector3f swept = centre + sunDirection * reach;
    const float radius = CascadeLength(box.halfExtents.Xyz()) * kSweepRadiusScale;
    const float radiusSquared = radius * radius;
    for (const Plane& plane : mainFrustum.planes) {
        const float p = plane.Distance(centre);
        const float q = plane.Distance(swept);
        const float nearer = std::fabs(p) < std::fabs(q) ? p : q;
        // Rejects only when both ends lie on the negative side of one plane and the nearer is more
        // than the radius away. With radius 5, distances -6 and -9 reject, while -4 and -9 keep
        // the caster although their product 36 exceeds 25.
        if (p * q > radiusSquared && nearer < -radius)
            return true;
    }
    return false;
}

bool SunCasterTest::operator()(std::span<uint8_t> visibility, const Frustum& frustum, int32_t viewIndex,
                               const OrientedBox& box) const
{
    const uint8_t v = uint8_t(Frustum::TestOrientedBox(frustum.planes, box));
    // Recorded before any rejection, since the walk of a later cascade reads the entry. An index
    // outside the span is just not recorded.
    if (viewIndex >= 0 && size_t(viewIndex) < visibility.size())
        visibility[size_t(viewIndex)] = v;
    if (v == 0)
        return false;
    if (SweptShadowOutside(m_mainFrustum, m_sunDirection, box))
        return false;
    if (m_cascadeNumber <= 2)
        return true;
    const int32_t w = m_cascadeNumber + kFirstViewIndex;
    // Without a result of 1 for this cascade, the finer ones are not consulted and the caster
    // stays.
    if (size_t(w) >= visibility.size() || visibility[size_t(w)] != 1)
        return true;
    // Starts two views back, skipping the neighbouring cascade. For cascade 3, w is 5 and entries
    // 3 and 2 are read, which belong to cascades 1 and 0. Their walks must have filled the same
    // span beforehand.
    for (int32_t index = w - 2; index >= kFirstViewIndex; --index) {
        if (visibility[size_t(index)] == 1)
            return false;
    }
    return true;
}

SceneVisibilityTest SunCasterTest::AsVisibilityTest() const
{
    // Captures the object by pointer, so it must neither move nor be destroyed while the function
    // is in use, and a later Bind takes effect through functions already handed out.
    return [this](std::span<uint8_t> visibility, SceneDrawRecordData&, const Frustum& frustum, int32_t viewIndex,
                  const BoundingBox&, const OrientedBox& box) {
        return (*this)(visibility, frustum, viewIndex, box);
    };
}

} // namespace hvn
