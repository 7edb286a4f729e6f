#pragma once

#include "archive/DataBlock.h"
#include "assets/AssetObject.h"
#include "core/SharedPtr.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainTiles.h"
#include "models/terrain/TerrainWater.h"

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace hvn {

class SurfaceDefinition;
class Type1Definition;
struct MaterialRecord;

// Surface definitions (type 4) cover a tile as its layer; type-1 definitions lie under it as
// its base.
using TileLayerDefinition = SurfaceDefinition;
using TileBaseDefinition = Type1Definition;

// Where one 8 x 8-tile chunk of an assembled square comes from.
struct ChunkSource {
    // Level of the source file, 0..3; -1: the chunk has no source.
    int32_t sourceLevel = -1;
    // Chunk within the source square, 0..7 on each axis.
    int32_t sourceChunkX = 0;
    int32_t sourceChunkZ = 0;
    // Quarter turns 0..3 applied to the chunk.
    uint8_t chunkRotation = 0;
    // Index into the input's files (the order of `sourceSquares`).
    uint32_t sourceFile = 0;
};

// A square assembled from rotated chunks of other squares: per level 10 x 10 chunk sources
// (the square's 8 x 8 chunks and one on every side), indexed [chunkX * 10 + chunkZ].
struct TerrainChunkMap {
    static constexpr int32_t kSide = 10;

    // Empty for a level the map does not describe; else kSide * kSide entries.
    std::array<std::vector<ChunkSource>, kTerrainLevelCount> levels;
    // The border chunks name real sources.
    uint8_t coversBorder = 0;
    // The squares whose terrain files the chunks take tiles from, in file order.
    std::vector<std::pair<int32_t, int32_t>> sourceSquares;

    // The source of chunk (x, z) on `level`; null when the level or the chunk has none.
    [[nodiscard]] const ChunkSource* Find(int32_t level, int32_t x, int32_t z) const
    {
        if (level < 0 || level >= kTerrainLevelCount || x < 0 || x >= kSide || z < 0 || z >= kSide)
            return nullptr;
        const std::vector<ChunkSource>& sources = levels[size_t(level)];
        if (sources.size() != size_t(kSide * kSide))
            return nullptr;
        return &sources[size_t(x * kSide + z)];
    }
};

// What the terrain build job of one square reads: gathered on the main thread by its request
// and not changed once the job may see it.
class TerrainBuildInput final : public AssetObject {
public:
    int32_t squareX = 0;
    int32_t squareZ = 0;
    SharedPtr<TerrainChunkMap> chunkMap;
    SharedPtr<std::vector<FlowArea>> flowAreas;
    // The terrain files in the order of the chunk map's source squares, or the square's own.
    std::vector<DataBlockRef> files;
    // One per distinct id; found by comparing ids.
    std::vector<SharedRef<TileLayerDefinition>> layerDefinitions;
    std::vector<SharedRef<TileBaseDefinition>> baseDefinitions;
    // Whether the definitions' may-override settings count; the job applies it to its own
    // copies of the attributes and never writes a definition.
    uint8_t overrideFlag = 0;
    // Every material id of every level with its record (the table's default record for -1 and
    // ids without one). The records belong to the material table, which outlives the job.
    std::map<int32_t, const MaterialRecord*> textureInfo;
    std::array<SharedPtr<TextureSlotMap>, kTerrainLevelCount> textureSlotMaps;
};

// A new empty input from the pool of 32 (the heap when it is full). Any thread.
[[nodiscard]] SharedPtr<TerrainBuildInput> MakeTerrainBuildInput();

}
