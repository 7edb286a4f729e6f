#pragma once

#include "core/PooledHashTable.h"
#include "core/SharedPtr.h"
#include "models/terrain/TerrainCell.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <map>
#include <vector>

namespace hvn {

class TerrainMesh;
struct AtlasBinding;

// The vertex the terrain shader reads, 36 bytes, little-endian. A, B and C are the triangle's
// three vertices: every vertex carries all three materials and its own weight among them, so the
// fragment shader blends the three across the triangle.
struct PackedTerrainVertex {
    // Mesh units less one tile (the border cell), offset by -16383 to fit 16 bits.
    int16_t position[3];
    // Pads the position to four components; never read.
    uint16_t positionPad;
    // Settings slot codes of A and B.
    uint16_t materialSlotsAB[2];
    // C's settings slot code split into its low and high byte.
    uint16_t materialSlotC[2];
    // Normal x, y, z and the fog proportion (the tile weight), each times 127.
    int8_t normalFog[4];
    // Texture scales of A, B and C times 8; the fourth byte is 0.
    uint8_t textureScales[4];
    // The vertex's plain colour, red first.
    uint8_t colour[4];
    // The weights of the three materials at this vertex: (1, 0, 0) at A, (0, 1, 0) at B, (0, 0, 1) at C; the fourth is never read.
    uint8_t textureWeights[4];
    // Grey tint nibbles of A, B and C, then the combined material property bits.
    uint8_t materialProperties[4];
};
static_assert(sizeof(PackedTerrainVertex) == 36);

// The position-only vertex of the depth and shadow passes, 8 bytes.
struct PackedTerrainPosition {
    int16_t position[3];
    // Pads the record to 8 bytes; never read.
    uint16_t positionPad;
};
static_assert(sizeof(PackedTerrainPosition) == 8);

// The triangle range of one group of cells in a level's packed vertices.
struct TerrainGroupRange {
    int32_t groupId = 0;
    int32_t firstVertex = 0;
    int32_t cellCount = 0;
    // Its vertices are firstVertex .. firstVertex + 3 x triangleCount - 1.
    int32_t triangleCount = 0;
    // Cell range (less the border) of the cells that emitted triangles.
    int32_t minX = 999;
    int32_t maxX = -2;
    int32_t minZ = 999;
    int32_t maxZ = -2;
};

// Group ranges by group id; 257 buckets and the first 256 entries live inside the table.
class TerrainGroupTable : public PooledHashTable<int32_t, TerrainGroupRange, 256, 257> {
public:
    static constexpr uint64_t kInitialBuckets = 257;

    TerrainGroupTable() : PooledHashTable(kInitialBuckets) {}
    // The group's range, inserted with the initial values when absent.
    TerrainGroupRange& Range(int32_t groupId);
    // Copies every range of `other` whose id is absent here.
    void InsertRange(const TerrainGroupTable& other);
};

// A material's place in the level's atlas and its property bytes.
struct TextureSlotEntry {
    uint16_t settingsSlot = 0;
    uint8_t attributeA = 0;
    uint8_t attributeB = 0;
    int32_t attributeValue = -1;
};
using TextureSlotMap = std::map<int32_t, TextureSlotEntry>;

// One level's finished mesh: packed vertices in group ranges, bounds and the grids the scene
// keeps for height queries.
struct TerrainLevelMeshData {
    // Smallest and largest x, y, z of the vertices (mesh units less one tile, before the 16-bit
    // offset); the fourth values are 0 and -1.
    std::array<float, 4> boundsMin {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
    std::array<float, 4> boundsMax {-FLT_MAX, -FLT_MAX, -FLT_MAX, -1.0f};
    SharedPtr<TerrainHeightGrid> heights;
    SharedPtr<TerrainHeightGrid> surfaceHeights;
    SharedPtr<TerrainByteGrid> tileFlags;
    SharedPtr<TerrainByteGrid> secondHeightFlags;
    std::vector<PackedTerrainVertex> packedVertices;
    std::vector<PackedTerrainPosition> vertexExtras;
    int32_t gridSize = 0;
    int32_t tileSize = 0;
    TerrainGroupTable groups;
    // One byte per cell: its region id when it is in use and has one above 0; present only when
    // some cell has one.
    SharedPtr<TerrainByteGrid> assignedGroups;
    // The attribute value of the lowest material id of the slot map that has one; -1 none.
    int32_t firstSlotValue = -1;
    // The level's materials in their atlas, held while the mesh is drawn; set on the main thread
    // when the build request finishes.
    SharedPtr<AtlasBinding> atlasBinding;
};

// Appends the triangle's three packed vertices and positions in the order C, B, A (the winding
// is reversed) and grows the mesh bounds. Any thread.
void PackTriangle(TerrainMesh& mesh, const TerrainVertex& a, const TerrainVertex& b, const TerrainVertex& c);

// Builds level `levelIndex` of grid size `gridSize` from its cell grid into `record`: every
// cell in use is emitted by its shape processor, group by group in increasing id, each group one
// contiguous range. Writes the cells' `group`. The processors are the calling thread's: the grid
// must have been dressed on this thread. Any thread.
void BuildLevelMesh(TerrainLevelGrids& level, int32_t levelIndex, int32_t gridSize, const TextureSlotMap* slotMap,
                    TerrainLevelMeshData& record);

}
