// Point-light shadow views: the screen-size level, candidate keys, the caster test, allocation in
// the atlas (with its failures) and the view run against a recording host.

#include "../passes/RendererGlFixture.h"

#include "core/BoundingBox.h"
#include "core/OrientedBox.h"
#include "core/ThreadPool.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "renderer/shadows/PointLightShadows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

namespace hvn {
namespace {

TEST(PointLightShadowMathTest, ProjectedExtentOfASphereOnTheViewAxis)
{
    // A 90-degree perspective from 0.1 to 1000 looking down +z: only the depth term differs, by
    // 2 (n + f) / (f - n) per unit of radius, over the pushed point's w.
    const CameraMatrices camera = PointLightShadows::FaceCamera(4, {0.0f, 0.0f, 0.0f}, 1000.0f);
    const float n = 0.1f;
    const float f = 1000.0f;
    const struct {
        Vector3f centre;
        float radius;
    } cases[] = {{{0.0f, 0.0f, 10.0f}, 2.0f}, {{3.0f, -1.0f, 40.0f}, 5.0f}};
    for (const auto& c : cases) {
        const float dz = c.radius * (n + f) / (f - n);
        const float w = c.centre.z + c.radius;
        const float expected = (dz / w) * (dz / w);
        EXPECT_NEAR(Sphere::ProjectedExtentSquared(c.centre, c.radius, camera.view, camera.projection), expected,
                    1e-4f * expected)
            << c.centre.z;
    }
}

TEST(PointLightShadowMathTest, LevelFollowsTheScreenSize)
{
    const struct {
        float size;
        int32_t levels;
        int32_t level;
    } cases[] = {
        {-0.5f, 4, 3}, {0.0f, 4, 3}, {0.1f, 4, 3},   // 2.7 rounds up
        {0.5f, 4, 2},                                // 1.5 rounds away from zero
        {0.9f, 4, 0},                                // a camera inside the light: 1.0 - 0.1
        {0.99f, 4, 0}, {1.0f, 4, 0}, {3.0f, 4, 0}, {0.5f, 2, 1}, {0.6f, 2, 0}, {NAN, 4, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PointLightShadowLevel(c.size, c.levels), c.level) << c.size << " of " << c.levels;
}

TEST(PointLightShadowMathTest, KeysPutLightsHoldingTheCameraFirstThenNearerOnes)
{
    const struct {
        bool inside;
        float distance;
        uint64_t key;
    } cases[] = {
        {false, 0.0f, 0xFFFFFFFFull},
        {false, 10.9f, 0xFFFFFFFFull - 10},
        {true, 10.0f, (1ull << 63) | (0xFFFFFFFFull - 10)},
        {false, 5e9f, 0},   // farther than 2^32 saturates instead of wrapping
        {false, NAN, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PointLightShadowKey(c.inside, c.distance), c.key) << c.distance;
    EXPECT_GT(PointLightShadowKey(true, 1000.0f), PointLightShadowKey(false, 1.0f));
    EXPECT_GT(PointLightShadowKey(false, 1.0f), PointLightShadowKey(false, 2.0f));
}

TEST(PointLightShadowMathTest, CandidatesSkipSmallAndDistantLights)
{
    PointLightCandidateView view;
    view.camera = {0.0f, 0.0f, 0.0f};
    view.viewAxis = {0.0f, 0.0f, 1.0f};
    view.minimumRadius = 100.0f;
    view.maximumDistance = 1000.0f;
    uint64_t key = 0;
    EXPECT_FALSE(PointLightCandidateKey(view, {0.0f, 0.0f, 50.0f}, 99.0f, key));
    EXPECT_FALSE(PointLightCandidateKey(view, {0.0f, 0.0f, 1200.0f}, 200.0f, key));
    // The camera inside: top bit, distance to the sphere's far side along the view axis. The
    // axis is normalised through the processor's square-root estimate, so the far side lies half a
    // unit from a whole number: the key's truncation must not hang on the last bit.
    ASSERT_TRUE(PointLightCandidateKey(view, {0.0f, 0.0f, 50.0f}, 150.5f, key));
    EXPECT_EQ(key, (1ull << 63) | (0xFFFFFFFFull - 200));
    // With a reference position the distance is the reference's to the centre.
    view.reference = {0.0f, 0.0f, 500.0f};
    ASSERT_TRUE(PointLightCandidateKey(view, {0.0f, 0.0f, 50.0f}, 150.0f, key));
    EXPECT_EQ(key, 0xFFFFFFFFull - 450);
}

OrientedBox CasterBox(const Vector3f& centre, float half, BoundingBox& worldBox)
{
    OrientedBox box;
    box.centre = {centre.x, centre.y, centre.z, 1.0f};
    box.halfExtents = {half, half, half, 0.0f};
    worldBox.min = {centre.x - half, centre.y - half, centre.z - half, 0.0f};
    worldBox.max = {centre.x + half, centre.y + half, centre.z + half, BoundingBox::NoRadius};
    return box;
}

TEST(PointLightShadowMathTest, CasterTestKeepsCastersWhoseShadowReachesTheView)
{
    // The main view looks down +z from the origin; the light stands behind the camera.
    const CameraMatrices main = PointLightShadows::FaceCamera(4, {0.0f, 0.0f, 0.0f}, 1000.0f);
    Frustum mainFrustum;
    Frustum::FromMatrices(mainFrustum, main.view, main.projection);
    Frustum everything;
    Frustum::FromMatrices(everything, Matrix44 {}, [] {
        Matrix44 m;
        m.m[0] = m.m[5] = m.m[10] = 1.0f / 2000.0f;
        return m;
    }());
    const struct {
        const char* name;
        Vector3f caster;
        bool accepted;
        bool frustumStored;
    } cases[] = {
        {"between light and view: shadow thrown forward", {0.0f, 0.0f, -20.0f}, true, true},
        {"behind the light: shadow thrown away", {0.0f, 0.0f, -60.0f}, false, true},
        {"holding the light", {0.0f, 0.0f, -41.0f}, true, false},
    };
    for (const auto& c : cases) {
        PointLightCasterTest test;
        test.Bind({0.0f, 0.0f, -40.0f}, 200.0f, mainFrustum);
        std::array<uint8_t, 8> visibility {};
        SceneDrawRecordData data = SceneDrawRecordData::Default();
        BoundingBox worldBox;
        const OrientedBox box = CasterBox(c.caster, 2.0f, worldBox);
        EXPECT_EQ(test(visibility, data, everything, PointLightShadows::kFaceWalkIndex, worldBox, box), c.accepted)
            << c.name;
        EXPECT_EQ(visibility[PointLightShadows::kFaceWalkIndex], 1) << c.name;
        EXPECT_EQ(data.frustum.planes[Frustum::Near].c != 0.0f, c.frustumStored) << c.name;
    }
}

// ---- Allocation and the views, with a real atlas: one light, levels of 256 and 128 texels in
// 128-texel cells of an 8 x 8 grid.

class RecordingShadowHost final : public PointLightShadowHost {
public:
    void ClearAtlas(uint32_t side) override { clears.push_back(side); }
    void SetFacePassEffect(bool on) override { effectSwitches.push_back(on); }
    [[nodiscard]] bool SceneHasContent() const override { return true; }
    void WalkFace(const Frustum&, const SceneVisibilityTest&, std::vector<SceneDrawRecord>& records) override
    {
        ++walks;
        reserved = records.capacity();
    }
    void DrawFace(const PointLightFaceDraw& face) override { drawn.push_back(face.face); }
    [[nodiscard]] bool SupportsUniformBuffers() const override { return true; }
    void UploadBlock(const PointLightShadowsBlock&) override { ++uploads; }

    std::vector<uint32_t> clears;
    std::vector<bool> effectSwitches;
    size_t walks = 0;
    size_t reserved = 0;
    std::vector<uint32_t> drawn;
    size_t uploads = 0;
};

class TestLight final : public PointLightShadowCaster {
public:
    TestLight(const Vector3f& position, float radius) : m_position(position), m_radius(radius) {}
    [[nodiscard]] Vector3f Position() const override { return m_position; }
    [[nodiscard]] float Radius() const override { return m_radius; }

private:
    Vector3f m_position;
    float m_radius;
};

class PointLightShadowsGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        atlas = std::make_unique<PointLightShadowAtlas>(&renderer->SharedTargets(), device->Caps());
        ASSERT_TRUE(atlas->ApplyLevel(0));
        ASSERT_EQ(atlas->Grid()->CellsPerSide(), 8u);
        ASSERT_EQ(atlas->Grid()->Descriptor().cellSize, 128u);
        PointLightShadows::RequestReset();
        view.mainCamera = PointLightShadows::FaceCamera(4, {0.0f, 0.0f, 0.0f}, 1000.0f);
        Frustum::FromMatrices(view.mainFrustum, view.mainCamera.view, view.mainCamera.projection);
    }

    void TearDown() override
    {
        atlas.reset();
        RendererGlFixture::TearDown();
    }

    std::unique_ptr<PointLightShadowAtlas> atlas;
    PointLightShadows::ViewInput view;
    RecordingShadowHost host;
    PointLightShadowsBlock block;
};

TEST_F(PointLightShadowsGlTest, AllocationNeedsAFreeBlockSlot)
{
    PointLightShadow* first = AllocatePointLightShadow(*atlas);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->currentLevel, -1);
    EXPECT_EQ(first->tileSets.size(), 2u);
    const std::vector<AtlasCell> before = atlas->Grid()->Cells();
    EXPECT_EQ(AllocatePointLightShadow(*atlas), nullptr);
    EXPECT_EQ(atlas->Grid()->Cells(), before);
}

// Regression: an attempt that placed the first level's squares and then found no room for the
// next left those squares marked taken.
TEST_F(PointLightShadowsGlTest, FailedAllocationGivesItsSquaresBack)
{
    AtlasGrid& grid = *atlas->Grid();
    // Room for exactly six 2 x 2 squares (level 0) in rows 0-3, columns 0-5; nothing else free.
    for (uint32_t row = 0; row < 8; ++row) {
        for (uint32_t column = 0; column < 8; ++column) {
            if (row >= 4 || column >= 6)
                grid.Cell(column, row) = AtlasCell {0, 128, 0};
        }
    }
    const std::vector<AtlasCell> before = grid.Cells();
    const std::vector<uint64_t> freeIds = atlas->FreeIds();
    EXPECT_EQ(AllocatePointLightShadow(*atlas), nullptr);
    EXPECT_EQ(grid.Cells(), before);
    EXPECT_EQ(atlas->FreeIds(), freeIds);
    EXPECT_TRUE(atlas->ActiveShadows().empty());
}

TEST_F(PointLightShadowsGlTest, FacesOutsideTheViewAreNeitherWalkedNorDrawn)
{
    // A light just behind the camera: only its +z face reaches into the view.
    auto light = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, -5.0f}, 20.0f);
    std::vector<PointLightShadowListEntry> list {{light, 1}};
    const PointLightShadows::Counts counts =
        PointLightShadows::RenderViews(host, *atlas, list, view, nullptr, block);
    EXPECT_EQ(counts.lights, 1u);
    EXPECT_EQ(counts.facesWalked, 1u);
    EXPECT_EQ(host.walks, 1u);
    EXPECT_EQ(host.reserved, PointLightShadows::kFaceRecordReserve);
    EXPECT_EQ(host.drawn, (std::vector<uint32_t> {4}));
    // The atlas is cleared once after a reset request, then not again.
    EXPECT_EQ(host.clears.size(), 1u);
    (void)PointLightShadows::RenderViews(host, *atlas, list, view, nullptr, block);
    EXPECT_EQ(host.clears.size(), 1u);
    EXPECT_EQ(host.effectSwitches, (std::vector<bool> {true, false, true, false}));
}

TEST_F(PointLightShadowsGlTest, LevelChangeRedrawsAllSixFaces)
{
    // A light in front of the camera holding it: size 1.0 - 0.1 gives level 0.
    auto light = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, 10.0f}, 50.0f);
    std::vector<PointLightShadowListEntry> list {{light, 1}};
    (void)PointLightShadows::RenderViews(host, *atlas, list, view, nullptr, block);
    ASSERT_NE(light->allocation, nullptr);
    EXPECT_EQ(light->allocation->currentLevel, 0);
    for (const auto& pass : light->allocation->facePasses)
        EXPECT_TRUE(pass->RedrawForced());
    EXPECT_EQ(host.drawn.size(), 6u);
    // Far away and small: the last level, and every face again.
    auto far = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, 900.0f}, 1.0f);
    far->allocation = light->allocation;
    light->allocation = nullptr;
    std::vector<PointLightShadowListEntry> farList {{far, 1}};
    (void)PointLightShadows::RenderViews(host, *atlas, farList, view, nullptr, block);
    EXPECT_EQ(far->allocation->currentLevel, 1);
    for (const auto& pass : far->allocation->facePasses)
        EXPECT_TRUE(pass->RedrawForced());
}

TEST_F(PointLightShadowsGlTest, BlockEntryDescribesTheCurrentLevel)
{
    auto light = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, 10.0f}, 50.0f);
    std::vector<PointLightShadowListEntry> list {{light, 1}};
    (void)PointLightShadows::RenderViews(host, *atlas, list, view, nullptr, block);
    ASSERT_NE(light->allocation, nullptr);
    EXPECT_EQ(host.uploads, 1u);
    const PointLightShadow& a = *light->allocation;
    const float* w = block.words.data() + a.id * 36;
    const float side = float(atlas->Grid()->TextureSize());
    const PointLightShadowSettings& s = atlas->Settings();
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_FLOAT_EQ(w[1], s.word4 * s.maxDistance);
    EXPECT_FLOAT_EQ(w[2], s.maxDistance);
    EXPECT_FLOAT_EQ(w[3], 1.0f / (s.maxDistance - s.word4 * s.maxDistance));
    EXPECT_EQ(w[4], float(s.filterQuality));
    EXPECT_EQ(w[5], 1.0f);
    EXPECT_EQ(w[6], s.levelDepthOffsets[0]);
    EXPECT_EQ(w[7], 1.0f);
    EXPECT_FLOAT_EQ(w[8], 256.0f / side);
    EXPECT_FLOAT_EQ(w[10], 1.0f / side);
    for (size_t face = 0; face < 6; ++face) {
        const ShadowTile& tile = a.tileSets[0].tiles[face];
        EXPECT_FLOAT_EQ(w[12 + 4 * face], float(tile.x * 128) / side) << face;
        EXPECT_FLOAT_EQ(w[14 + 4 * face], float(tile.x * 128 + 256) / side) << face;
        EXPECT_FLOAT_EQ(w[15 + 4 * face], float(tile.y * 128 + 256) / side) << face;
    }
}

TEST_F(PointLightShadowsGlTest, EmptyListSwitchesThePassOffAndStillFillsTheBlock)
{
    auto light = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, 10.0f}, 50.0f);
    std::vector<PointLightShadowListEntry> list {{light, 1}};
    (void)PointLightShadows::RenderViews(host, *atlas, list, view, nullptr, block);
    block.words.fill(0.0f);
    std::vector<PointLightShadowListEntry> empty;
    (void)PointLightShadows::RenderViews(host, *atlas, empty, view, nullptr, block);
    EXPECT_EQ(host.effectSwitches.back(), false);
    EXPECT_EQ(host.effectSwitches[host.effectSwitches.size() - 2], false);
    EXPECT_EQ(block.words[light->allocation->id * 36], 1.0f);
}

TEST_F(PointLightShadowsGlTest, ExpiredLightIsSkipped)
{
    std::vector<PointLightShadowListEntry> list;
    {
        auto gone = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, 10.0f}, 50.0f);
        list.push_back({gone, 1});
    }
    const PointLightShadows::Counts counts = PointLightShadows::RenderViews(host, *atlas, list, view, nullptr, block);
    EXPECT_EQ(counts.lights, 0u);
    EXPECT_TRUE(atlas->ActiveShadows().empty());
}

// Regression: while the worker pool stops, a light's hand-off task is dropped; the views must
// neither wait for it forever nor take its value, and the light draws nothing.
TEST_F(PointLightShadowsGlTest, StoppedPoolEndsTheViewsAndDrawsNoFaces)
{
    ThreadPool pool;
    pool.Init(1, "StoppedPool");
    pool.Shutdown();
    auto light = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, 10.0f}, 50.0f);
    std::vector<PointLightShadowListEntry> list {{light, 1}};
    auto run = std::async(std::launch::async, [&] {
        return PointLightShadows::RenderViews(host, *atlas, list, view, &pool, block);
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const PointLightShadows::Counts counts = run.get();
    EXPECT_EQ(counts.lightsSkippedByPool, 1u);
    EXPECT_TRUE(host.drawn.empty());
}

TEST_F(PointLightShadowsGlTest, RunningPoolDrawsTheFaces)
{
    ThreadPool pool;
    pool.Init(1, "RunningPool");
    auto light = std::make_shared<TestLight>(Vector3f {0.0f, 0.0f, 10.0f}, 50.0f);
    std::vector<PointLightShadowListEntry> list {{light, 1}};
    const PointLightShadows::Counts counts = PointLightShadows::RenderViews(host, *atlas, list, view, &pool, block);
    EXPECT_EQ(counts.lightsSkippedByPool, 0u);
    EXPECT_EQ(host.drawn.size(), 6u);
    pool.Shutdown();
}

} // namespace
} // namespace hvn
