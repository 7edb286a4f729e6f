// The world queries behind the server's diagnostic commands: the local player's position from the
// player table, and the ground height at a tile of the current scene.
#include "app/AppDebugQueries.h"

#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "scene/MapSquare.h"
#include "scene/MovementController.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace hvn;

namespace {

class DebugQueriesFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        players.reset();
        scenes.ResetScenes();
        squares.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    SceneNode* Node()
    {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }
    // A character (with a node of its own) in the player table's slot `index`, placed at world
    // (x, z) on `level`.
    void PlacePlayer(int32_t index, float x, float z, int32_t level)
    {
        SharedPtr<NonPlayerCharacter> character = NonPlayerCharacter::Create(index);
        MovePoint at;
        at.level = level;
        at.x = x;
        at.z = z;
        character->PlaceAt(at, true);
        // Where the world draws it: the frame moves its node there.
        character->Node()->SetLocalPosition(Vector3f { x, 0.0f, z });
        ASSERT_TRUE(players->Set(index, std::move(character)));
    }
    // Square (0, 0) of a fresh scene with settled ground flat at 100 on every level, but for
    // the tile corner (25, 50) of level 1.
    const SceneRef& SceneWithGround()
    {
        const SceneRef& scene = scenes.CreateScene({}, 0, 0, 2, 2);
        SharedPtr<MapSquare> square = MakeMapSquare(Node(), scene, 0, 0, {});
        MapSquareCell* cell = scene->FindMapSquareCell(0, 0);
        cell->square = square;
        cell->status = ArchiveStatus::Ready;
        square->terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        square->terrain->detailBand = 0;
        square->terrain->targetDetailBand = 0;
        for (int32_t level = 0; level < 4; ++level) {
            square->terrain->heightGrids.push_back(MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 100)));
            square->terrain->tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        }
        square->terrain->alternateGroundGrid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 100));
        (*square->terrain->heightGrids[1])[25 + 1][50 + 1] = -777;
        scene->window.push_back({0, 0, 1, 0});
        squares.push_back(square);
        return scene;
    }

    PlayerRecords records;
    std::unique_ptr<EntityTable> players = std::make_unique<EntityTable>(64);
    SceneManager scenes { SceneManager::Services {} };
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SceneNode*> nodes;
};

TEST_F(DebugQueriesFixture, TheLocalPlayersPositionIsItsEntitysInTheWorld)
{
    float x = -1.0f;
    float z = -1.0f;
    int32_t level = -1;
    EXPECT_FALSE(LocalPlayerDebugPosition(&records, players.get(), x, z, level)) << "no local player record";

    records.player = std::make_unique<LocalPlayerInfo>();
    records.player->playerIndex = 7;
    EXPECT_FALSE(LocalPlayerDebugPosition(&records, nullptr, x, z, level)) << "no player table";
    EXPECT_FALSE(LocalPlayerDebugPosition(&records, players.get(), x, z, level)) << "an empty slot";

    // Another player's entity is not the local player's.
    PlacePlayer(3, 1024.0f, 1024.0f, 0);
    PlacePlayer(7, 12800.0f, 25700.0f, 2);
    ASSERT_TRUE(LocalPlayerDebugPosition(&records, players.get(), x, z, level));
    EXPECT_FLOAT_EQ(x, 12800.0f);
    EXPECT_FLOAT_EQ(z, 25700.0f);
    EXPECT_EQ(level, 2);
}

TEST_F(DebugQueriesFixture, TheGroundHeightIsTheTileCornersOfTheCurrentScene)
{
    int32_t height = 12345;
    EXPECT_FALSE(TileGroundHeight(nullptr, 1, 25, 50, height));
    EXPECT_EQ(height, 12345) << "left alone without a scene";

    const SceneRef& scene = SceneWithGround();
    ASSERT_TRUE(scene);
    struct Case {
        int32_t level;
        int32_t tileX;
        int32_t tileZ;
        bool known;
        int32_t height;
    };
    const Case cases[] = {
        { 1, 25, 50, true, -777 }, // the tile's own corner, not the origin's
        { 0, 25, 50, true, 100 },  // the same tile on another level
        { 1, 24, 50, true, 100 },
        { 1, 100, 50, false, 0 }, // square (1, 0) has no ground yet
    };
    for (const Case& c : cases) {
        height = 12345;
        EXPECT_EQ(TileGroundHeight(scene.Get(), c.level, c.tileX, c.tileZ, height), c.known)
            << c.level << " " << c.tileX << " " << c.tileZ;
        if (c.known) {
            EXPECT_EQ(height, c.height) << c.level << " " << c.tileX << " " << c.tileZ;
        }
    }
}

} // namespace
