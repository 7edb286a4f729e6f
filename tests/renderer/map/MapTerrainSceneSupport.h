#pragma once
// A live scene of N x N map squares whose level-0 ground is one flat quad per tile in one of four
// colours, built as the terrain build leaves its meshes: packed vertices less the 16-bit offset,
// one group range, under terrain nodes that sit under their squares' nodes at the squares'
// corners. Needs a current GL context (the meshes upload) and the scene-node pools.

#include "renderer/map/MapView.h"

#include "core/HeapShared.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvn::test {

class TerrainMapScene {
public:
    static constexpr int32_t kPackedOffset = 16383;
    // Saturated enough that the map's warm sun cannot move one towards another.
    static constexpr std::array<uint32_t, 4> kPalette {0xff0000u, 0x00ff00u, 0x0000ffu, 0xffff00u};

    // Neighbouring tiles never share a colour: x steps the index by 1, z by 2.
    static uint32_t TileColour(int32_t tileX, int32_t tileZ) { return kPalette[size_t((tileX + 2 * tileZ) & 3)]; }

    // False when the node pools or the scene cannot be had.
    [[nodiscard]] bool Build(int32_t firstSquareX, int32_t firstSquareZ, int32_t squares)
    {
        if (!SceneNodePools::Acquire())
            return false;
        m_pools = true;
        scene = manager.CreateScene({}, firstSquareX, firstSquareZ, firstSquareX + squares - 1,
                                    firstSquareZ + squares - 1);
        if (!scene)
            return false;
        for (int32_t x = firstSquareX; x < firstSquareX + squares; ++x) {
            for (int32_t z = firstSquareZ; z < firstSquareZ + squares; ++z) {
                if (!PlaceSquare(x, z))
                    return false;
            }
        }
        return true;
    }

    // Lets go of the scene, its squares and nodes while the context still stands.
    void Release()
    {
        if (!m_pools)
            return;
        m_pools = false;
        manager.ResetScenes();
        scene = SceneRef();
        squares.clear();
        for (SceneNode* node : m_nodes)
            SceneNode::Release(node);
        m_nodes.clear();
        SceneNodePools::Release();
    }
    ~TerrainMapScene() { Release(); }

    // The packed corner of a tile vertex at square-local (x, z).
    static PackedTerrainVertex Corner(int32_t localX, int32_t localZ, uint32_t rgb)
    {
        PackedTerrainVertex v {};
        v.position[0] = int16_t(localX - kPackedOffset);
        v.position[1] = 0;
        v.position[2] = int16_t(localZ - kPackedOffset);
        v.normalFog[1] = 127;
        v.normalFog[3] = 127;
        v.colour[0] = uint8_t(rgb >> 16);
        v.colour[1] = uint8_t(rgb >> 8);
        v.colour[2] = uint8_t(rgb);
        v.colour[3] = 255;
        return v;
    }

    // The six corners of every tile of a square, two triangles each: clockwise on a picture with
    // x to the right and z downward, or, with `worldWinding`, the other way round, as the world's
    // terrain is wound to face the world view's eye.
    // `colour` gives a tile's 0xRRGGBB from its absolute tile coordinates (TileColour when empty).
    using TileColours = std::function<uint32_t(int32_t tileX, int32_t tileZ)>;
    static std::vector<PackedTerrainVertex> SquareVertices(int32_t squareX, int32_t squareZ, bool worldWinding = false,
                                                           const TileColours& colour = {})
    {
        std::vector<PackedTerrainVertex> out;
        out.reserve(64 * 64 * 6);
        constexpr int32_t tile = MapView::kTileWorldSize;
        for (int32_t lx = 0; lx < 64; ++lx) {
            for (int32_t lz = 0; lz < 64; ++lz) {
                const int32_t tileX = squareX * 64 + lx;
                const int32_t tileZ = squareZ * 64 + lz;
                const uint32_t rgb = colour ? colour(tileX, tileZ) : TileColour(tileX, tileZ);
                const PackedTerrainVertex a = Corner(lx * tile, lz * tile, rgb);
                const PackedTerrainVertex b = Corner(lx * tile, (lz + 1) * tile, rgb);
                const PackedTerrainVertex c = Corner((lx + 1) * tile, lz * tile, rgb);
                const PackedTerrainVertex d = Corner((lx + 1) * tile, (lz + 1) * tile, rgb);
                if (worldWinding)
                    out.insert(out.end(), {a, b, c, c, b, d});
                else
                    out.insert(out.end(), {a, c, b, c, d, b});
            }
        }
        return out;
    }

    // Set before Build: the squares' triangles are wound as the world's terrain is.
    bool worldWinding = false;
    // Set before Build: the tiles' colours in place of TileColour.
    TileColours tileColours;
    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;
    std::vector<SharedPtr<MapSquare>> squares;

private:
    SceneNode* Node()
    {
        m_nodes.push_back(AllocateSceneNode());
        return m_nodes.back();
    }

    bool PlaceSquare(int32_t squareX, int32_t squareZ)
    {
        SceneNode* squareNode = Node();
        squareNode->SetLocalPosition(Vector3f {float(squareX * MapView::kSquareWorldSize), 0.0f,
                                               float(squareZ * MapView::kSquareWorldSize)});
        SharedPtr<MapSquare> square = MakeMapSquare(squareNode, scene, squareX, squareZ, {});
        MapSquareCell* cell = scene->FindMapSquareCell(squareX, squareZ);
        if (cell == nullptr || !square)
            return false;
        cell->square = square;
        cell->status = ArchiveStatus::Ready;
        squares.push_back(square);

        auto level = MakeHeapShared<TerrainLevelMeshData>();
        level->packedVertices = SquareVertices(squareX, squareZ, worldWinding, tileColours);
        for (const PackedTerrainVertex& v : level->packedVertices)
            level->vertexExtras.push_back(PackedTerrainPosition {{v.position[0], v.position[1], v.position[2]}, 0});
        level->boundsMin = {0.0f, 0.0f, 0.0f, 0.0f};
        level->boundsMax = {float(MapView::kSquareWorldSize), 0.0f, float(MapView::kSquareWorldSize), -1.0f};
        level->gridSize = 66;
        level->tileSize = MapView::kTileWorldSize;
        TerrainGroupRange& range = level->groups.Range(0);
        range.firstVertex = 0;
        range.cellCount = 64 * 64;
        range.triangleCount = int32_t(level->packedVertices.size() / 3);
        range.minX = 0;
        range.maxX = 63;
        range.minZ = 0;
        range.maxZ = 63;

        SceneNode* terrainNode = Node();
        TerrainEntity::BuildParameters parameters;
        parameters.squareX = squareX;
        parameters.squareZ = squareZ;
        square->terrain = MakeTerrainEntity(terrainNode, scene, parameters);
        terrainNode->owner = square->terrain.Get();
        squareNode->AddChild(*terrainNode);
        TerrainBuildResult result;
        result.levels[0] = level;
        // As a fresh build leaves it: fading in from nothing.
        square->terrain->ApplyOutput(&result, 0);
        square->terrain->detailBand = 0;
        square->terrain->targetDetailBand = 0;
        return true;
    }

    std::vector<SceneNode*> m_nodes;
    bool m_pools = false;
};

} // namespace hvn::test
