// The camera's ground over a scene: heights where the terrain has answered, nothing where it has
// not (or could not), and the raised bit of the tile flags.
#include "camera/ControlledCamera.h"
#include "camera/SceneCameraGround.h"
#include "core/HeapShared.h"
#include "scene/TileFlagGrid.h"
#include "scene/GroundSceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hvn {
namespace {

class SceneCameraGroundTest : public GroundSceneFixture {
protected:
    void TearDown() override
    {
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }
    // A square with a settled terrain, flat at `height` on every level but with `level2Height` on
    // level 2, and no flags.
    TerrainEntity& SettledSquare(int32_t x, int32_t z, int32_t height, int32_t level2Height)
    {
        MapSquare& square = PlaceSquare(scene, x, z);
        square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        TerrainEntity& terrain = *square.terrain;
        terrain.detailBand = 0;
        terrain.targetDetailBand = 0;
        for (int32_t level = 0; level < 4; ++level) {
            const int32_t value = level == 2 ? level2Height : height;
            terrain.heightGrids.push_back(MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, value)));
            terrain.tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        }
        scene->window.push_back({ x, z, 1, 0 });
        return terrain;
    }

    SceneRef scene;
};

TEST_F(SceneCameraGroundTest, HeightsOnlyWhereTheTerrainAnswered)
{
    scene = NewScene();
    ASSERT_TRUE(scene);
    SettledSquare(0, 0, -300, -900);
    MapSquareCell* loading = scene->FindMapSquareCell(1, 0);
    loading->status = ArchiveStatus::Pending;
    scene->window.push_back({ 1, 0, 5, 0 });

    SceneCameraGround ground(*scene);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int32_t level;
        double x;
        double z;
        bool answered;
        double height;
    };
    const Case cases[] = {
        { "settled terrain", 0, 1000.0, 1000.0, true, -300.0 },
        { "the level's own grid", 2, 1000.0, 1000.0, true, -900.0 },
        { "fractions truncate toward zero", 0, 1000.75, 31000.5, true, -300.0 },
        { "a loading square", 0, 33000.0, 1000.0, false, 0.0 },
        { "outside the scene", 0, 200000.0, 1000.0, false, 0.0 },
        { "no level grid", 5, 1000.0, 1000.0, false, 0.0 },
        { "not a number", 0, nan, 1000.0, false, 0.0 },
        { "beyond any position", 0, 1000.0, 1e12, false, 0.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double height = 12345.0;
        EXPECT_EQ(ground.GetGroundHeight(c.level, c.x, c.z, height), c.answered);
        EXPECT_EQ(height, c.answered ? c.height : 12345.0) << "a point without an answer leaves the height alone";
    }
}

TEST_F(SceneCameraGroundTest, RaisedTilesAreTheLevelOneFlags)
{
    scene = NewScene();
    ASSERT_TRUE(scene);
    TerrainEntity& terrain = SettledSquare(0, 0, 0, 0);
    (*terrain.tileFlagGrids[1])[4][4] = TileFlagGrid::kRaised;
    (*terrain.tileFlagGrids[0])[5][5] = TileFlagGrid::kRaised;
    SceneCameraGround ground(*scene);
    EXPECT_TRUE(ground.IsRaisedTile(3, 3));
    EXPECT_FALSE(ground.IsRaisedTile(4, 4)) << "raised on level 0 does not count";
    EXPECT_FALSE(ground.IsRaisedTile(-1, 3));
}

// The far plane is the scene's draw distance for its current level plus 1024, read while the
// plane is marked dirty and kept once read; marking it dirty (also by a new near plane) reads the
// scene again.
TEST_F(SceneCameraGroundTest, FarPlaneIsTheScenesDrawDistanceReadOnceDirty)
{
    scene = NewScene();
    ASSERT_TRUE(scene);
    scene->drawDistances = { 1000, 2000, 3000, 4000, 5000 };
    scene->drawDistanceIndex = 2;
    ControlledCamera camera(CameraEntityResolver {}, nullptr);
    EXPECT_EQ(camera.GetFarPlane(scene.Get()), 4024.0);
    EXPECT_EQ(camera.farPlaneDirty, 0);
    scene->drawDistanceIndex = 4;
    EXPECT_EQ(camera.GetFarPlane(scene.Get()), 4024.0) << "a clean plane keeps its value";
    camera.InvalidateFarPlane();
    EXPECT_EQ(camera.GetFarPlane(scene.Get()), 6024.0);
    scene->drawDistanceIndex = 0;
    camera.SetNearPlane(50.0);
    EXPECT_EQ(camera.GetFarPlane(scene.Get()), 2024.0);
}

} // namespace
} // namespace hvn
