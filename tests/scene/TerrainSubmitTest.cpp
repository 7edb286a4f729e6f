#include "GroundSceneFixture.h"

#include "models/terrain/TerrainMesh.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneObjectState.h"
#include "scene/TileFlagGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

struct SubmittedLevel {
    int32_t level;
    std::vector<uint8_t> groups;
    bool operator==(const SubmittedLevel&) const = default;
};

class RecordingLevelSink final : public TerrainLevelSink {
public:
    void SubmitLevel(TerrainMesh&, int32_t level, std::span<const uint8_t> groups) override
    {
        levels.push_back({level, std::vector<uint8_t>(groups.begin(), groups.end())});
    }
    void SubmitWater(const TerrainWaterMeshData& mesh, SharedPtr<SquareWaterDrawable>& drawable,
                     const float* modelMatrix) override
    {
        waterIndexCounts.push_back(mesh.indices.size());
        waterMatrices.push_back(modelMatrix);
        if (!drawable)
            drawable = MakeHeapShared<SquareWaterDrawable>();
    }
    std::vector<SubmittedLevel> levels;
    std::vector<size_t> waterIndexCounts;
    std::vector<const float*> waterMatrices;
};

std::string TerrainSubmitDescribe(const std::vector<SubmittedLevel>& levels)
{
    std::string text;
    for (const SubmittedLevel& level : levels) {
        text += "L" + std::to_string(level.level) + "[";
        for (uint8_t group : level.groups)
            text += std::to_string(group) + ",";
        text += "] ";
    }
    return text;
}

// Square (1, 1) of a 3 x 3 scene, whose first tile is 64 on both axes. Its levels carry the runs
//   level 0: group 0
//   level 1: group 0; group 5 on tiles (2..3, 2..3); group 7 on (10..11, 10..11), whose first
//            tile is raised (drawn one level lower)
//   level 2: group 9 on (20..21, 20)
//   level 3: group 12 on (30..31, 30)
class TerrainSubmitTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        MapSquare& square = PlaceSquare(scene, 1, 1);
        square.terrain = MakeTerrainEntity(Node(), scene, {});
        terrain = square.terrain.Get();
        terrain->squareX = 1;
        terrain->squareZ = 1;
        SetBand(0);
        for (int32_t level = 0; level < 4; ++level) {
            terrain->tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
            terrain->tileGroupGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
            auto mesh = std::make_unique<TerrainMesh>();
            mesh->triangleCount = 10;
            mesh->renderPart.passMask = 0x1;
            terrain->levelMeshes.push_back(std::move(mesh));
        }
        AddRun(0, 0, 0, 63, 0, 63);
        AddRun(1, 0, 0, 63, 0, 63);
        AddRun(1, 5, 2, 3, 2, 3);
        AddRun(1, 7, 10, 11, 10, 11);
        AddRun(2, 9, 20, 21, 20, 20);
        AddRun(3, 12, 30, 31, 30, 30);
        (*terrain->tileFlagGrids[1])[11][11] = TileFlagGrid::kRaised;
        scene->focusSquareX = 1;
        scene->focusSquareZ = 1;
    }
    void TearDown() override
    {
        terrain = nullptr;
        OneSceneFixture::TearDown();
    }

    void SetBand(uint8_t band)
    {
        terrain->detailBand = band;
        terrain->targetDetailBand = band;
    }
    void AddRun(int32_t level, int32_t group, int32_t firstX, int32_t lastX, int32_t firstZ, int32_t lastZ)
    {
        TerrainGroupRange& run = terrain->levelMeshes[size_t(level)]->groups.Range(group);
        run.cellCount = (lastX - firstX + 1) * (lastZ - firstZ + 1);
        run.minX = firstX;
        run.maxX = lastX;
        run.minZ = firstZ;
        run.maxZ = lastZ;
        for (int32_t x = firstX; x <= lastX; ++x) {
            for (int32_t z = firstZ; z <= lastZ; ++z)
                (*terrain->tileGroupGrids[size_t(level)])[size_t(x + 1)][size_t(z + 1)] = uint8_t(group);
        }
    }
    // Marks a tile of the square (relative coordinates) hidden on `level` and grows that level's
    // covered bounds over `bounds`.
    void Hide(int32_t level, int32_t x, int32_t z, TileRect bounds)
    {
        Scene::HiddenTileMask& mask = scene->hiddenTiles;
        mask.stamp = 1;
        mask.count += 1;
        mask.tileWindow[0] = 0;
        mask.tileWindow[1] = 0;
        mask.tileWindow[2] = 192;
        mask.tileWindow[3] = 192;
        mask.stamps[level][size_t(64 + x) * Scene::kHiddenTileSide + size_t(64 + z)] = 1;
        mask.coveredBounds[level] = bounds;
    }
    std::vector<SubmittedLevel> Submit(uint32_t flags, int32_t level = 0, uint32_t passMask = 0xFFFFFFFFu)
    {
        RenderSubmission pass;
        pass.flags = flags;
        pass.level = level;
        pass.passMask = passMask;
        RecordingLevelSink sink;
        Matrix44 transform {};
        transform.m[12] = 1.0f;
        terrain->SubmitLevels(transform, pass, sink);
        EXPECT_EQ(terrain->submittedTransform, transform);
        return sink.levels;
    }

    TerrainEntity* terrain { nullptr };
};

using Levels = std::vector<SubmittedLevel>;

// A view's draw target with or without a terrain sink.
class SinkTarget final : public SceneDrawTarget {
public:
    void DrawModel(Model&) override {}
    int32_t DrawAttached(ParticleBatch&) override { return 0; }
    TerrainLevelSink* TerrainSink() override { return withSink ? &sink : nullptr; }
    bool withSink = true;
    RecordingLevelSink sink;
};

TEST_F(TerrainSubmitTest, TheEntityFilesItsLevelsThroughTheViewsTerrainSink)
{
    terrain->Node()->SetLocalPosition({100.0f, 0.0f, 200.0f});
    SinkTarget target;
    RenderSubmission pass;
    pass.target = &target;
    terrain->SubmitForRender(pass);
    EXPECT_EQ(TerrainSubmitDescribe(target.sink.levels), "L0[] L1[] L2[] L3[] ");
    EXPECT_EQ(terrain->submittedTransform.m[12], 100.0f);
    EXPECT_EQ(terrain->submittedTransform.m[14], 200.0f);

    // Hidden terrain, a target without a sink and a submission without a target file nothing.
    target.sink.levels.clear();
    terrain->hidden = 1;
    terrain->SubmitForRender(pass);
    terrain->hidden = 0;
    target.withSink = false;
    terrain->SubmitForRender(pass);
    RenderSubmission noTarget;
    terrain->SubmitForRender(noTarget);
    EXPECT_TRUE(target.sink.levels.empty());
}

TEST_F(TerrainSubmitTest, GroupListsFollowThePassAndTheDistanceToTheFocus)
{
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t passLevel;
        uint8_t band;
        int32_t focusX;
        int32_t visibleLevel;
        Levels expected;
    };
    const Case cases[] = {
        {"main view draws everything",        0x00, 0, 0, 1, 3, {{0, {}}, {1, {}}, {2, {}}, {3, {}}}},
        {"secondary view does not cull",      0x11, 0, 0, 1, 0, {{0, {}}, {1, {}}, {2, {}}, {3, {}}}},
        {"own level 1",                       0x20, 1, 0, 1, 0, {{0, {}}, {1, {}}, {2, {0}}, {3, {0}}}},
        {"own level 0",                       0x30, 0, 0, 1, 3, {{0, {}}, {1, {0}}, {2, {0}}, {3, {0}}}},
        {"near, visible level 1",             0x10, 0, 0, 1, 1, {{0, {0}}, {1, {0, 5, 7}}}},
        {"near, every level visible",         0x04, 0, 2, 1, 3, {{0, {0}}, {1, {0, 5, 7}}, {2, {9, 0}}, {3, {12, 0}}}},
        {"far band keeps raised runs only",   0x10, 0, 3, 1, 3, {{0, {0}}, {1, {0, 7}}}},
        {"two squares off the focus",         0x04, 0, 0, 3, 3, {{0, {0}}, {1, {0, 7}}}},
        {"one square off is still near",      0x04, 0, 0, 2, 3, {{0, {0}}, {1, {0, 5, 7}}, {2, {9, 0}}, {3, {12, 0}}}},
    };
    for (const Case& c : cases) {
        SetBand(c.band);
        scene->focusSquareX = c.focusX;
        scene->visibleLevel = c.visibleLevel;
        const Levels got = Submit(c.flags, c.passLevel);
        EXPECT_EQ(got, c.expected) << c.name << ": " << TerrainSubmitDescribe(got);
    }
}

TEST_F(TerrainSubmitTest, HiddenModeCullsOnlyRunsWithOneOfTheirOwnTilesHidden)
{
    scene->upperLevelsHidden = 1;
    scene->visibleLevel = 0;
    // Nothing marked: levels above 0 draw every group.
    EXPECT_EQ(Submit(0x10), (Levels {{0, {0}}, {1, {}}, {2, {}}, {3, {}}}));

    // Level 2: a tile of group 9 is hidden, so the level's only run goes and the level with it.
    Hide(2, 21, 20, {64 + 18, 64 + 18, 6, 6});
    // Level 3: the hidden tile lies inside group 12's rectangle but belongs to another group.
    (*terrain->tileGroupGrids[3])[31][31] = 13;
    Hide(3, 30, 30, {64 + 28, 64 + 28, 6, 6});
    // Level 1: the covered bounds overlap group 5 but no tile of it is hidden; the far end of the
    // visible level does not matter in this mode.
    scene->hiddenTiles.coveredBounds[1] = {64, 64, 4, 4};
    const Levels got = Submit(0x10);
    EXPECT_EQ(got, (Levels {{0, {0}}, {1, {0, 5, 7}}, {3, {12, 0}}})) << TerrainSubmitDescribe(got);
}

TEST_F(TerrainSubmitTest, LevelsOutsideTheViewsPassesOrWithoutTrianglesAreNotDrawn)
{
    terrain->levelMeshes[2]->triangleCount = 0;
    terrain->levelMeshes[3]->renderPart.passMask = 0x4;
    EXPECT_EQ(Submit(0, 0, 0x1), (Levels {{0, {}}, {1, {}}}));
    EXPECT_EQ(Submit(0, 0, 0x6), (Levels {{3, {}}}));
    terrain->levelMeshes[1].reset();
    EXPECT_EQ(Submit(0, 0, 0xFF), (Levels {{0, {}}, {3, {}}}));
}

// The terrain's water surface goes to the sink after the levels, with the submitted transform;
// the sink's drawable stays with the terrain; a water mesh without indices and a disposed
// terrain file no water.
TEST_F(TerrainSubmitTest, TheWaterMeshGoesToTheSinkWithTheTerrainsTransform)
{
    terrain->Node()->SetLocalPosition({100.0f, 0.0f, 200.0f});
    SinkTarget target;
    RenderSubmission pass;
    pass.target = &target;
    terrain->SubmitForRender(pass);
    EXPECT_TRUE(target.sink.waterIndexCounts.empty());

    terrain->waterMesh = MakeHeapShared<TerrainWaterMeshData>();
    terrain->SubmitForRender(pass);
    EXPECT_TRUE(target.sink.waterIndexCounts.empty());

    terrain->waterMesh->indices = {0, 1, 2, 2, 1, 3};
    terrain->SubmitForRender(pass);
    terrain->SubmitForRender(pass);
    EXPECT_EQ(target.sink.waterIndexCounts, (std::vector<size_t> {6, 6}));
    ASSERT_EQ(target.sink.waterMatrices.size(), 2u);
    EXPECT_EQ(target.sink.waterMatrices[0], terrain->submittedTransform.m);
    ASSERT_TRUE(terrain->waterDrawable);
    EXPECT_EQ(terrain->waterDrawable.UseCount(), 1);

    terrain->Dispose();
    EXPECT_FALSE(terrain->waterMesh);
    EXPECT_FALSE(terrain->waterDrawable);
}

} // namespace
} // namespace hvn
