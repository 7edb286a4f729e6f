// The square-content builders' tile flags and ground heights answered by a live scene.
#include "core/HeapShared.h"
#include "scene/square/SceneLookups.h"
#include "scene/GroundSceneFixture.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

class SceneLookupsTest : public GroundSceneFixture {
protected:
    void TearDown() override
    {
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }
    SceneRef scene;
};

TEST_F(SceneLookupsTest, FlagsAndHeightsComeFromTheSquaresTerrain)
{
    scene = NewScene();
    ASSERT_TRUE(scene);
    MapSquare& square = PlaceSquare(scene, 0, 0);
    square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
    TerrainEntity& terrain = *square.terrain;
    terrain.detailBand = 0;
    terrain.targetDetailBand = 0;
    for (int32_t level = 0; level < 4; ++level) {
        terrain.heightGrids.push_back(MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, -100 * level)));
        terrain.tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
    }
    terrain.alternateGroundGrid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, -40));
    (*terrain.tileFlagGrids[1])[3][4] = TileFlagGrid::kRaised | TileFlagGrid::kCovered;
    scene->window.push_back({ 0, 0, 1, 0 });
    MapSquareCell* loading = scene->FindMapSquareCell(1, 0);
    loading->status = ArchiveStatus::Pending;
    scene->window.push_back({ 1, 0, 5, 0 });

    const SceneTileFlags flags(*scene);
    EXPECT_EQ(flags.Flags(1, 2, 3), TileFlagGrid::kRaised | TileFlagGrid::kCovered);
    EXPECT_TRUE(flags.IsRaised(2, 3));
    EXPECT_EQ(flags.Flags(0, 2, 3), 0);
    EXPECT_EQ(flags.Flags(1, -1, 3), -1) << "outside the grid";

    const SceneGroundHeights ground(*scene);
    EXPECT_EQ(ground.Height(0, 1024, 1024), -40) << "level 0 reads the alternate surface";
    EXPECT_EQ(ground.Height(2, 1024, 1024), -200);
    EXPECT_EQ(ground.Height(0, 33000, 1024), -1) << "a loading square writes -1";
}

} // namespace
} // namespace hvn
