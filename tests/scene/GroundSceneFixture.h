#pragma once
// A scene manager with one 3 x 3-square scene, the map squares the test puts in its cells and the
// nodes they and their terrains own, released in order at the end of each test.

#include "core/HeapShared.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {

class GroundSceneFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        manager.ResetScenes();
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
    // A fresh scene over squares 0..2 on both axes, the only one of the manager.
    const SceneRef& NewScene()
    {
        manager.ResetScenes();
        return manager.CreateScene({}, 0, 0, 2, 2);
    }
    // A map square in cell (x, z) of `scene` with a Ready status.
    MapSquare& PlaceSquare(const SceneRef& scene, int32_t x, int32_t z)
    {
        SharedPtr<MapSquare> square = MakeMapSquare(Node(), scene, x, z, {});
        MapSquareCell* cell = scene->FindMapSquareCell(x, z);
        cell->square = square;
        cell->status = ArchiveStatus::Ready;
        squares.push_back(square);
        return *square;
    }

    // A square in cell (x, z) of `scene` with settled terrain flat at `height` on every level
    // (the alternate ground surface too), counted in the scene's window.
    MapSquare& FlatGroundSquare(const SceneRef& scene, int32_t x, int32_t z, int32_t height)
    {
        MapSquare& square = PlaceSquare(scene, x, z);
        square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        square.terrain->detailBand = 0;
        square.terrain->targetDetailBand = 0;
        for (int32_t level = 0; level < 4; ++level) {
            square.terrain->heightGrids.push_back(
                MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, height)));
            square.terrain->tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        }
        square.terrain->alternateGroundGrid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, height));
        scene->window.push_back({x, z, 1, 0});
        return square;
    }

    SceneManager manager { SceneManager::Services {} };
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SceneNode*> nodes;
};

// The same with the one scene made before each test and let go before the squares.
class OneSceneFixture : public GroundSceneFixture {
protected:
    void SetUp() override
    {
        GroundSceneFixture::SetUp();
        scene = NewScene();
        ASSERT_TRUE(scene);
    }
    void TearDown() override
    {
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }

    SceneRef scene;
};

} // namespace hvn
