#pragma once
// A 3 x 3-square scene of flat ground (height 100 unless a test shapes it) and characters that
// stand in it on nodes of their own.

#include "core/HeapShared.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/TerrainEntity.h"
#include "GroundSceneFixture.h"

#include <vector>

namespace hvn {

class CharacterFixture : public OneSceneFixture {
public:
    static constexpr int32_t kGround = 100;

protected:

    void SetUp() override
    {
        OneSceneFixture::SetUp();
        for (int32_t x = 0; x < 3; ++x)
            for (int32_t z = 0; z < 3; ++z) {
                MapSquare& square = PlaceSquare(scene, x, z);
                square.terrain = FlatTerrain(Node(), kGround);
                terrains.push_back(square.terrain);
                scene->window.push_back({x, z, 1, 0});
            }
    }
    void TearDown() override
    {
        // The characters' nodes come from the scene's node pool, which goes with the fixture.
        characters.clear();
        terrains.clear();
        OneSceneFixture::TearDown();
    }

    static SharedPtr<TerrainEntity> FlatTerrain(SceneNode* node, int32_t height)
    {
        SharedPtr<TerrainEntity> terrain = MakeTerrainEntity(node, SceneRef(), {});
        terrain->detailBand = 0;
        terrain->targetDetailBand = 0;
        for (int32_t level = 0; level < 4; ++level) {
            terrain->heightGrids.push_back(MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, height)));
            terrain->tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        }
        // Characters stand on the ground surface of level 0, the same grid here.
        terrain->alternateGroundGrid = terrain->heightGrids[0];
        return terrain;
    }
    // Sets the height of one grid corner of square (0, 0).
    void SetCorner(int32_t level, int32_t cornerX, int32_t cornerZ, int32_t value)
    {
        (*terrains[0]->heightGrids[size_t(level)])[size_t(cornerX + 1)][size_t(cornerZ + 1)] = value;
    }

    // Sets the flags of one tile of square (0, 0).
    void SetTileFlags(int32_t level, int32_t tileX, int32_t tileZ, uint8_t flags)
    {
        (*terrains[0]->tileFlagGrids[size_t(level)])[size_t(tileX + 1)][size_t(tileZ + 1)] = flags;
    }

    // A character of the scene on level 0 placed (teleported) at (x, z).
    NonPlayerCharacter& Npc(int32_t index, float x, float z)
    {
        characters.push_back(MakeHeapShared<NonPlayerCharacter>(index, nullptr, scene));
        NonPlayerCharacter& npc = static_cast<NonPlayerCharacter&>(*characters.back());
        npc.SetLevel(0);
        npc.AttachToScene(scene);
        npc.PlaceAt({0, x, 0.0f, z}, true);
        npc.Node()->SetLocalPosition(npc.GetPositionXZ());
        return npc;
    }

    std::vector<SharedPtr<TerrainEntity>> terrains;
    std::vector<SharedPtr<Character>> characters;
};

} // namespace hvn
