/*
 * Checks the sun shadow maths, the caster test and the sun and point light shadow blocks without a
 * GL context. Tests named after the model get their cases from one text file: ReadReference picks
 * the lines of a kind, ReadNumbers parses them, the test passes the inputs by position to the
 * code, and the results are compared with a small tolerance. Those tests assert the case count
 * first, so a missing file fails them instead of leaving their loops empty. The other tests use
 * values worked out by hand, and the caster tests share BoxAt and ForwardFrustum for their
 * geometry.
 */
#include "renderer/shadows/SunShadowCascades.h"

#include "renderer/shadows/PointLightShadows.h"

#include "core/BoundingBox.h"
#include "core/OrientedBox.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// One reference line, "kind | inputs | expected". What a position in inputs means depends on the
// kind, so a change to the order in the text file must be matched in the test that reads it. The
// numbers stay double until a test narrows the inputs, which keeps the expected values at the
// model's precision.
struct SunShadowCascadesReferenceCase {
    std::string kind;
    std::vector<double> inputs;
    std::vector<double> expected;
};

std::vector<double> ReadNumbers(const std::string& text)
{
    std::vector<double> numbers;
    std::istringstream in(text);
    double value = 0.0;
    // Parsing stops at the first token that is not a number and drops the rest without an error,
    // so a damaged line yields a shorter vector. The tests index these vectors unchecked.
    while (in >> value)
        numbers.push_back(value);
    return numbers;
}

std::vector<SunShadowCascadesReferenceCase> ReadReference(const std::string& kind)
{
    std::vector<SunShadowCascadesReferenceCase> cases;
    std::ifstream in(std::string(KILN_SUN_SHADOW_REFERENCE) + "/sun-shadow.txt");
    std::string line;
    while (std::getline(in, line)) {
        // A line needs two bars to count as a case; others, such as blank lines or headings, are
        // skipped. Without a first bar, first + 1 wraps to 0 and the second search also finds
        // nothing, so the check below covers both.
        const size_t first = line.find('|');
        const size_t second = line.find('|', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        SunShadowCascadesReferenceCase c;
        c.kind = line.substr(0, first);
        // Trims the blanks before the bar, so "split  " compares equal to "split". For an
        // all-blank kind find_last_not_of gives npos, npos + 1 is 0, and the whole string is
        // erased.
        c.kind.erase(c.kind.find_last_not_of(' ') + 1);
        if (c.kind != kind)
            continue;
        c.inputs = ReadNumbers(line.substr(first + 1, second - first - 1));
        c.expected = ReadNumbers(line.substr(second + 1));
        cases.push_back(std::move(c));
    }
    return cases;
}

// Single-precision results against the double-precision model.
void ExpectClose(float actual, double expected, const std::string& where)
{
    // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 0.5 may
    // be off by 0.00002, an expected 150 by 0.003.
    EXPECT_NEAR(actual, expected, 2e-5 * std::max(1.0, std::fabs(expected))) << where;
}

// Takes 16 consecutive numbers in the storage order of Matrix44::m. The caller must make sure that
// at + 16 does not pass the end of values.
Matrix44 MatrixFrom(const std::vector<double>& values, size_t at)
{
    Matrix44 m;
    for (size_t i = 0; i < 16; ++i)
        m.m[i] = float(values[at + i]);
    return m;
}

TEST(SunShadowCascadesTest, SplitDepthsMatchTheModel)
{
    const std::vector<SunShadowCascadesReferenceCase> cases = ReadReference("split");
    ASSERT_EQ(cases.size(), 6u);
    for (const SunShadowCascadesReferenceCase& c : cases) {
        const std::array<float, 4> splits =
            SunSplitDepths(float(c.inputs[0]), float(c.inputs[1]), float(c.inputs[2]), uint32_t(c.inputs[3]));
        for (size_t k = 0; k < 4; ++k)
            ExpectClose(splits[k], c.expected[k], "n " + std::to_string(c.inputs[3]) + " split " + std::to_string(k));
    }
}

TEST(SunShadowCascadesTest, OneCascadeReachesTheFarDistanceAndUnusedSplitsRepeat)
{
    // With a single cascade the first split already lies at the far distance, and the three unused
    // entries repeat it.
    const std::array<float, 4> one = SunSplitDepths(0.1f, 150.0f, 0.65f, 1);
    for (float split : one)
        EXPECT_FLOAT_EQ(split, 150.0f);
    const std::array<float, 4> three = SunSplitDepths(0.1f, 150.0f, 0.65f, 3);
    EXPECT_LT(three[0], three[1]);
    EXPECT_FLOAT_EQ(three[2], 150.0f);
    // Exact equality is meant here: the unused fourth split is a copy of the third, not a value
    // computed again.
    EXPECT_EQ(three[3], three[2]);
}

TEST(SunShadowCascadesTest, TileMatricesMatchTheModel)
{
    const std::vector<SunShadowCascadesReferenceCase> cases = ReadReference("tiles");
    ASSERT_EQ(cases.size(), 3u);
    for (const SunShadowCascadesReferenceCase& c : cases) {
        // Input 0 is the atlas size and inputs 1 to 4 are the tile offsets. The expected side
        // holds four matrices in a row, so element e of tile i sits at 16 * i + e.
        const std::array<float, 4> offsets {float(c.inputs[1]), float(c.inputs[2]), float(c.inputs[3]),
                                            float(c.inputs[4])};
        const std::array<Matrix44, 4> tiles = SunTileMatrices(uint32_t(c.inputs[0]), offsets);
        for (size_t i = 0; i < 4; ++i) {
            for (size_t e = 0; e < 16; ++e)
                ExpectClose(tiles[i].m[e], c.expected[16 * i + e],
                            "size " + std::to_string(c.inputs[0]) + " tile " + std::to_string(i));
        }
    }
}

TEST(SunShadowCascadesTest, BlockContentsMatchTheModel)
{
    const std::vector<SunShadowCascadesReferenceCase> cases = ReadReference("block");
    ASSERT_EQ(cases.size(), 3u);
    for (const SunShadowCascadesReferenceCase& c : cases) {
        const std::vector<double>& v = c.inputs;
        SunlightShadowsInputs in;
        for (size_t k = 0; k < 4; ++k)
            in.splits[k] = float(v[k]);
        in.atlasSize = uint32_t(v[4]);
        in.tileSize = uint32_t(v[5]);
        in.strength = float(v[6]);
        in.cascadeCount = uint32_t(v[7]);
        in.nearDepth = float(v[8]);
        in.farDepth = float(v[9]);
        in.fadeStartFraction = float(v[10]);
        in.lowQualityFraction = float(v[11]);
        const std::array<float, 4> offsets {float(v[12]), float(v[13]), float(v[14]), float(v[15])};
        // The tile matrices are derived here and not read from the file, so an error in
        // SunTileMatrices also shows up in this test.
        in.tileMatrices = SunTileMatrices(in.atlasSize, offsets);
        for (size_t i = 0; i < 4; ++i) {
            // The 16 scalars come first, then 36 numbers per cascade: two matrices, a sphere
            // centre and a radius. Cascade 3 starts at 16 + 108 = 124 and its radius is input 159,
            // so a case needs 160 inputs.
            const size_t at = 16 + 36 * i;
            in.cascades[i].lightViewProjection = MatrixFrom(v, at);
            in.cascades[i].textureViewProjection = MatrixFrom(v, at + 16);
            in.cascades[i].sphereCentre = {float(v[at + 32]), float(v[at + 33]), float(v[at + 34])};
            in.cascades[i].sphereRadius = float(v[at + 35]);
        }
        SunlightShadowsBlock block;
        block.Fill(in);
        // Stops the test on a length mismatch, because the loop below indexes expected by the
        // block's word count.
        ASSERT_EQ(c.expected.size(), block.words.size());
        for (size_t w = 0; w < block.words.size(); ++w) {
            // The filler word between the selection flags and the low-quality depth is never
            // written.
            if (w >= 160 && w < 163)
                continue;
            // Products of random matrices cancel: compare them on the scale of their terms.
            EXPECT_NEAR(block.words[w], c.expected[w], 2e-5 * std::max(1.0, std::fabs(c.expected[w])) + 1e-5)
                << "n " << in.cascadeCount << " byte " << 4 * w;
        }
    }
}

TEST(SunShadowCascadesTest, SunDirectionSlerpMatchesTheModel)
{
    const std::vector<SunShadowCascadesReferenceCase> cases = ReadReference("sundir");
    ASSERT_EQ(cases.size(), 5u);
    for (const SunShadowCascadesReferenceCase& c : cases) {
        // Inputs 0 to 2 are the start direction, 3 to 5 the end direction, 6 and 7 the start and
        // end times in milliseconds, and 8 the time to evaluate.
        Vec3Ramp transition;
        transition.from = {float(c.inputs[0]), float(c.inputs[1]), float(c.inputs[2])};
        transition.to = {float(c.inputs[3]), float(c.inputs[4]), float(c.inputs[5])};
        transition.startMs = uint64_t(c.inputs[6]);
        transition.endMs = uint64_t(c.inputs[7]);
        const Vector3f d = SunDirectionAt(transition, uint64_t(c.inputs[8]));
        const std::string where = "t " + std::to_string(c.inputs[8]);
        ExpectClose(d.x, c.expected[0], where);
        ExpectClose(d.y, c.expected[1], where);
        ExpectClose(d.z, c.expected[2], where);
    }
}

TEST(SunShadowCascadesTest, WithoutTransitionsTheSunIsAtItsEndDirection)
{
    Vec3Ramp transition;
    transition.from = {0.0f, -1.0f, 0.0f};
    // The length of 2 is deliberate input: the expected z of 1 shows that the direction comes back
    // normalized.
    transition.to = {0.0f, 0.0f, 2.0f};
    transition.startMs = 0;
    transition.endMs = 1000;
    // Transitions off evaluate at the settled time.
    const Vector3f d = SunDirectionAt(transition, Vec3Ramp::kSettled);
    EXPECT_FLOAT_EQ(d.z, 1.0f);
    EXPECT_FALSE(SunTransitionRunning(transition, Vec3Ramp::kSettled));
    // The running interval includes its start and excludes its end: time 0 counts as running, time
    // 1000 does not.
    EXPECT_TRUE(SunTransitionRunning(transition, 0));
    EXPECT_FALSE(SunTransitionRunning(transition, 1000));
}

TEST(SunShadowCascadesTest, CacheValidity)
{
    const Matrix44 identity;
    Matrix44 turned;
    // Forward axis (elements 8-10) turned by about 0.1 degree.
    turned.m[8] = 0.0f;
    turned.m[9] = std::sin(0.002f);
    turned.m[10] = std::cos(0.002f);
    // The rows after "still" each change one condition, so a failure names the rule that broke.
    // The distance limit is exclusive: (7.5, 10, 0) has length sqrt(56.25 + 100) = 12.5 and
    // already invalidates the cache, while 12.49 does not.
    const struct {
        const char* name;
        bool depthStencil;
        bool sunMoving;
        Vector3f moved;
        const Matrix44* view;
        bool valid;
    } cases[] = {
        {"still", true, false, {0.0f, 0.0f, 0.0f}, &identity, true},
        {"no depth-stencil textures", false, false, {0.0f, 0.0f, 0.0f}, &identity, false},
        {"sun moving", true, true, {0.0f, 0.0f, 0.0f}, &identity, false},
        {"moved 12.49", true, false, {12.49f, 0.0f, 0.0f}, &identity, true},
        {"moved exactly 12.5", true, false, {7.5f, 10.0f, 0.0f}, &identity, false},
        {"turned", true, false, {0.0f, 0.0f, 0.0f}, &turned, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SunShadowCacheValid(c.depthStencil, c.sunMoving, c.moved, {0.0f, 0.0f, 0.0f}, *c.view, identity),
                  c.valid)
            << c.name;
    }
}

TEST(SunShadowCascadesTest, SplitBlendRoundsFifthsHalfAwayFromZero)
{
    // The scale is rounded to fifths before it multiplies the blend. For 0.5, 0.5 * 5 = 2.5 rounds
    // to 3 and gives 3 / 5 = 0.6; for -0.5 the same steps give -0.6. Rounding halves to even would
    // give 0.4 instead.
    const struct {
        float scale;
        float blend;
    } cases[] = {{1.0f, 0.65f}, {0.5f, 0.6f * 0.65f}, {0.3f, 0.4f * 0.65f}, {-0.5f, -0.6f * 0.65f}, {0.0f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(SunSplitBlend(c.scale, 0.65f), c.blend) << c.scale;
    // As a float the literal is already 16777216 (2^24), where the next larger value is 2 away.
    // The rounding must hand such a value back unchanged.
    EXPECT_EQ(RoundHalfAwayFromZero(16777216.5f), 16777216.5f);
}

TEST(SunShadowCascadesTest, LightViewTakesXAsUpForAVerticalSun)
{
    // The camera is off the origin, but the checks read only the rotation part, which must not
    // depend on it.
    const Vector3f camera {10.0f, 5.0f, -3.0f};
    for (const Vector3f& sun : {Vector3f {0.0f, -1.0f, 0.0f}, Vector3f {0.0f, 1.0f, 0.0f}}) {
        const Matrix44 view = SunLightView(camera, sun);
        // The forward column is the sun, and nothing is NaN although y cannot be up.
        EXPECT_FLOAT_EQ(view.m[2], sun.x);
        // The matrix is column-major, so an axis of the view lies across the columns: elements 2,
        // 6 and 10 are the forward axis, and 0, 4 and 8 the side axis.
        EXPECT_FLOAT_EQ(view.m[6], sun.y);
        EXPECT_FLOAT_EQ(view.m[10], sun.z);
        for (float e : view.m)
            EXPECT_TRUE(std::isfinite(e));
        // The side axis (column 0) is perpendicular to x: up was (1, 0, 0).
        EXPECT_NEAR(view.m[0], 0.0f, 1e-6f);
    }
    const Matrix44 slanted = SunLightView(camera, Vector3f::Normalized({1.0f, -1.0f, 0.0f}));
    // With y as up the side axis lies in the ground plane.
    EXPECT_NEAR(slanted.m[4], 0.0f, 1e-6f);
}

TEST(SunShadowCascadesTest, CascadesRedrawWhenTheirIntervalIsDueOrTheCacheIsLost)
{
    // The counters carry over from call to call, so the calls below form one sequence and cannot
    // be reordered or run alone.
    std::array<uint32_t, 4> counters {};
    const std::array<int32_t, 4> intervals {1, 2, 3, 4};
    // Frame 1: the cache is invalid, every cascade redraws.
    EXPECT_EQ(SunCascadesDue(counters, intervals, 4, false), 0xFu);
    // Then with the camera still: cascade i every (i + 1) frames.
    const uint32_t expected[] = {0x1, 0x3, 0x5, 0xB, 0x1, 0x7};
    // Bit i stands for cascade i. On the fourth of these frames the intervals 1, 2 and 4 are due
    // but 3 is not, so bits 0, 1 and 3 give 0xB; on the sixth, 1, 2 and 3 are due and give 0x7.
    for (uint32_t frame = 0; frame < std::size(expected); ++frame)
        EXPECT_EQ(SunCascadesDue(counters, intervals, 4, true), expected[frame]) << frame;
    // Only the first n cascades count.
    std::array<uint32_t, 4> two {};
    EXPECT_EQ(SunCascadesDue(two, intervals, 2, false), 0x3u);
    EXPECT_EQ(two[2], 0u);
}

TEST(SunShadowCascadesTest, StrengthTransition)
{
    // The ramp lists start time, start value, end time, end value. Halfway, at 1500, the strength
    // is 0.2 + 0.5 * 0.6 = 0.5. Passing false skips the ramp and gives the end value 0.8 even at
    // that time.
    const ValueRamp<1> t {1000, {0.2f}, 2000, {0.8f}};
    EXPECT_FLOAT_EQ(SunShadowStrength(t, 500, true), 0.2f);
    EXPECT_FLOAT_EQ(SunShadowStrength(t, 1500, true), 0.5f);
    EXPECT_FLOAT_EQ(SunShadowStrength(t, 2000, true), 0.8f);
    EXPECT_FLOAT_EQ(SunShadowStrength(t, 1500, false), 0.8f);
    // Start and end time are equal, so this ramp has zero length; time 1 lies past it, and the end
    // value 3 is clamped to 1. The next ramp is at -2.5 halfway and is clamped to 0.
    const ValueRamp<1> over {0, {2.0f}, 0, {3.0f}};
    EXPECT_FLOAT_EQ(SunShadowStrength(over, 1, true), 1.0f);
    const ValueRamp<1> under {0, {-2.0f}, 10, {-3.0f}};
    EXPECT_FLOAT_EQ(SunShadowStrength(under, 5, true), 0.0f);
}

TEST(SunShadowCascadesTest, OneCascadeBlockSelectsOnlyCascadeZero)
{
    SunlightShadowsInputs in;
    in.cascadeCount = 1;
    in.splits = SunSplitDepths(in.nearDepth, in.farDepth, 0.65f, 1);
    SunlightShadowsBlock block;
    // Marks the whole block with a value Fill would not produce here, so a word that still holds
    // -7 was not written.
    block.words.fill(-7.0f);
    block.Fill(in);
    EXPECT_EQ(block.words[156], 1.0f);
    EXPECT_EQ(block.words[157], 0.0f);
    EXPECT_EQ(block.words[159], 0.0f);
    // The fade starts at a fraction of the far distance: 150 * 0.8 = 120, both taken from the
    // defaults of SunlightShadowsInputs.
    EXPECT_FLOAT_EQ(block.words[8], 150.0f * 0.8f);
    // Cascade 1's entries are not written.
    EXPECT_EQ(block.words[16], -7.0f);
    EXPECT_EQ(block.words[44 + 16], -7.0f);
}

OrientedBox BoxAt(const Vector3f& centre, float half)
{
    OrientedBox box;
    box.centre = {centre.x, centre.y, centre.z, 1.0f};
    box.halfExtents = {half, half, half, 0.0f};
    return box;
}

// A frustum looking down -z from the origin, 1..1000 deep, 90 degrees wide.
Frustum ForwardFrustum()
{
    Matrix44 projection {};
    // A default Matrix44 is the identity, so its diagonal must be cleared first. A 1 left in
    // element 15 would make w' = 1 - z instead of -z and spoil the perspective divide.
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    const float n = 1.0f;
    const float f = 1000.0f;
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    // With w' = -z these terms map the near plane to -1 and the far plane to 1. At z = -1 the
    // depth is (1001 - 2000) / 999 = -1, divided by w' = 1.
    projection.m[10] = -(f + n) / (f - n);
    projection.m[11] = -1.0f;
    projection.m[14] = -2.0f * f * n / (f - n);
    Frustum frustum;
    Frustum::FromMatrices(frustum, Matrix44 {}, projection);
    return frustum;
}

TEST(SunCasterTestTest, CasterOutsideItsCascadeIsNoCasterAndItsByteIsKept)
{
    const Frustum main = ForwardFrustum();
    SunCasterTest test;
    test.Bind(main, {0.0f, -1.0f, 0.0f}, 0);
    std::array<uint8_t, 8> visibility {};
    // Starts from a value the test never stores, so the 0 checked below must have been written by
    // the call and is not left over from initialization.
    visibility.fill(9);
    EXPECT_FALSE(test(visibility, main, 2, BoxAt({0.0f, 0.0f, 50.0f}, 1.0f)));
    EXPECT_EQ(visibility[2], 0);
    EXPECT_TRUE(test(visibility, main, 2, BoxAt({0.0f, 5.0f, -50.0f}, 1.0f)));
    EXPECT_EQ(visibility[2], 1);
}

TEST(SunCasterTestTest, SweptShadowDecidesForCastersTheCameraCannotSee)
{
    const Frustum main = ForwardFrustum();
    // A wide cascade frustum that holds everything below.
    Frustum everything;
    Frustum::FromMatrices(everything, Matrix44 {}, [] {
        Matrix44 m;
        // An orthographic scale with w left at 1: a point 2000 units out reaches clip coordinate
        // 1, and the caster at (0, 100, 20) lands at (0, 0.05, 0.01), well inside. The cascade
        // frustum therefore rejects none of the cases.
        m.m[0] = m.m[5] = m.m[10] = 1.0f / 2000.0f;
        return m;
    }());
    // From (0, 100, 20) this sun moves y and z down together and enters the 90 degree view at (0,
    // 40, -40). With the sun straight down z stays at 20, behind the camera, so the sweep never
    // enters it.
    const Vector3f slanted = Vector3f::Normalized({0.0f, -1.0f, -1.0f});
    const struct {
        const char* name;
        Vector3f sun;
        Vector3f centre;
        bool caster;
    } cases[] = {
        // Behind the camera, but the sun throws its shadow forward into view.
        {"behind, shadow thrown into view", slanted, {0.0f, 100.0f, 20.0f}, true},
        // Behind the camera with the sun straight down: shadow and box both behind.
        {"behind, shadow behind", {0.0f, -1.0f, 0.0f}, {0.0f, 100.0f, 20.0f}, false},
        {"in view", {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -50.0f}, true},
    };
    for (const auto& c : cases) {
        SunCasterTest test;
        // Cascade 1 belongs to view index 3 below. It is one of the first three cascades, so the
        // rule about finer cascades does not affect these cases.
        test.Bind(main, c.sun, 1);
        std::array<uint8_t, 8> visibility {};
        EXPECT_EQ(test(visibility, everything, 3, BoxAt(c.centre, 2.0f)), c.caster) << c.name;
    }
}

TEST(SunCasterTestTest, LaterCascadesSkipCastersAFinerCascadeHoldsWhole)
{
    const Frustum main = ForwardFrustum();
    const OrientedBox box = BoxAt({0.0f, 0.0f, -50.0f}, 1.0f);
    // A visibility byte is 0 for outside, 1 for wholly inside and 2 for cut by the frustum.
    // Cascade i uses byte i + 2, so cascade 3 writes byte 5 and consults bytes 2 and 3, but not
    // byte 4 of the cascade just before it.
    const struct {
        int32_t cascade;
        std::array<uint8_t, 8> earlier;
        bool caster;
    } cases[] = {
        {2, {0, 0, 1, 1, 1, 0, 0, 0}, true},  // the first three cascades always draw
        {3, {0, 0, 1, 0, 0, 0, 0, 0}, false}, // inside cascade 0
        {3, {0, 0, 0, 1, 0, 0, 0, 0}, false}, // inside cascade 1, two before
        {3, {0, 0, 0, 0, 1, 0, 0, 0}, true},  // only the cascade just before holds it
        {3, {0, 0, 2, 2, 2, 0, 0, 0}, true},  // earlier cascades only cut it
    };
    for (const auto& c : cases) {
        SunCasterTest test;
        test.Bind(main, {0.0f, -1.0f, 0.0f}, c.cascade);
        // Works on a copy, since the call writes the current cascade's own byte into the array.
        std::array<uint8_t, 8> visibility = c.earlier;
        // The box lies wholly inside this cascade's frustum (the main one here).
        EXPECT_EQ(test(visibility, main, c.cascade + SunCasterTest::kFirstViewIndex, box), c.caster)
            << "cascade " << c.cascade;
    }
}

TEST(PointLightShadowsBlockTest, EntryContentsMatchTheModel)
{
    const std::vector<SunShadowCascadesReferenceCase> cases = ReadReference("pointblock");
    ASSERT_EQ(cases.size(), 3u);
    for (const SunShadowCascadesReferenceCase& c : cases) {
        const std::vector<double>& v = c.inputs;
        const uint32_t side = uint32_t(v[0]);
        const uint32_t cell = uint32_t(v[1]);
        const int32_t level = int32_t(v[2]);
        PointLightShadow allocation(nullptr, uint32_t(v[3]));
        allocation.enabled = v[4] != 0.0;
        allocation.strength = float(v[5]);
        // Makes the requested level the last valid index. Only that set gets tiles, so reading any
        // other level would not give the expected words.
        allocation.tileSets.resize(size_t(level) + 1);
        for (size_t face = 0; face < 6; ++face) {
            // Input 6 is the tile size shared by the six faces, and the two tile coordinates per
            // face follow from input 7: face 5 uses inputs 17 and 18.
            allocation.tileSets[size_t(level)].tiles[face] =
                ShadowTile {uint32_t(v[7 + 2 * face]), uint32_t(v[8 + 2 * face]), uint32_t(v[6])};
        }
        allocation.currentLevel = level;
        PointLightShadowsBlock block;
        block.words.fill(-9.0f);
        PointLightShadow* const allocations[] = {&allocation};
        block.Fill(allocations, PointLightShadowSettings {}, side, cell);
        ASSERT_EQ(c.expected.size(), 36u);
        // kEntrySize is in bytes and the block is indexed in 4-byte words, hence the division. The
        // light's id alone selects the slot, not its position in the array given to Fill.
        const size_t base = allocation.id * PointLightShadowsBlock::kEntrySize / 4;
        for (size_t w = 0; w < 36; ++w) {
            ExpectClose(block.words[base + w], c.expected[w],
                        "slot " + std::to_string(allocation.id) + " word " + std::to_string(w));
        }
        // Other slots keep what they held.
        const size_t other = ((allocation.id + 1) % 4) * PointLightShadowsBlock::kEntrySize / 4;
        EXPECT_EQ(block.words[other], -9.0f);
    }
}

} // namespace
} // namespace hvn
