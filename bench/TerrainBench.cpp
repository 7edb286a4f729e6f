// Building a full-detail terrain level (64 x 64 cells of every shape, two layers each) into its
// packed 36-byte vertices and 8-byte positions, beside a plain loop that writes as many of both
// (every word of each); and building
// the water surface of a half-water level 0 with 8 flow areas, beside the same loop. Rebuilding a
// level into the same record must not allocate: the program prints the heap allocations of one
// rebuild after the first.
#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainWater.h"
#include "models/terrain/TileShapes.h"

#include "BenchRatio.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kGrid = 64;

uint32_t Next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

TerrainAttributes Layer(uint32_t& seed)
{
    TerrainAttributes a;
    a.textureId = int32_t(Next(seed) % 6) - 1;
    a.colour = (Next(seed) << 8) | 0xFFu;
    a.plainColour = (Next(seed) << 8) | 0xFFu;
    a.priority = int32_t(Next(seed) % 4);
    a.mayOverride = uint8_t(Next(seed) % 4 != 0);
    a.textureScale = 2.0f;
    return a;
}

// A mixed level: every cell in use with a random shape, rotation, height and two layers; the
// rows below `waterRows` hold water under a surface at height 600.
struct MixedLevel {
    explicit MixedLevel(int32_t waterRows)
    {
        uint32_t seed = 107;
        size_t side = size_t(kGrid + 2);
        grids.cells = MakeHeapShared<TerrainCellGrid>(side, std::vector<TerrainCell>(side));
        grids.surfaceHeights = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 600));
        TileShapeTable& shapes = GetTileShapeTable();
        for (size_t x = 0; x < side; ++x) {
            for (size_t z = 0; z < side; ++z) {
                TerrainCell& c = (*grids.cells)[x][z];
                c.inUse = 1;
                c.height = int32_t(Next(seed) % 1200);
                c.rotation = int32_t(Next(seed) % 4);
                c.shapeProcessor = shapes.Get(int32_t(Next(seed) % kTileShapeCount));
                c.header = Layer(seed);
                c.firstLayer.inUse = 1;
                c.firstLayer.header = Layer(seed);
                c.secondLayer.inUse = 1;
                c.secondLayer.header = Layer(seed);
                if (int32_t(x) < waterRows) {
                    c.altLayer.inUse = 1;
                    c.altLayer.header.colour = 0x3060A0C0u;
                }
            }
        }
        for (int32_t id = 0; id < 5; ++id)
            slots[id] = TextureSlotEntry {uint16_t(id * 3), uint8_t(id), uint8_t(id * 2), id};
        for (int32_t i = 0; i < 8; ++i) {
            FlowArea area;
            area.centreX = float(2048 + i * 4096);
            area.centreZ = float(4096 + (i % 4) * 8192);
            area.sizeX = 6000;
            area.sizeZ = 9000;
            float angle = 0.3f * float(i);
            area.rotation = {0.0f, std::sin(angle / 2.0f), 0.0f, std::cos(angle / 2.0f)};
            area.flowX = i % 2 == 0 ? 1.0f : 0.0f;
            area.flowZ = i % 3 == 0 ? 0.5f : -1.0f;
            flows.push_back(area);
        }
    }

    TerrainLevelGrids grids;
    TextureSlotMap slots;
    std::vector<FlowArea> flows;
};

void BuildLevel(benchmark::State& state)
{
    MixedLevel level(0);
    TerrainLevelMeshData record;
    for (auto _ : state) {
        BuildLevelMesh(level.grids, 0, kGrid, &level.slots, record);
        benchmark::DoNotOptimize(record.packedVertices.data());
    }
    state.counters["vertices"] = double(record.packedVertices.size());
}

// Writes `count` 36-byte vertices, every one of their nine words, and the 8-byte position
// record beside each, as the level build does: a plain loop storing word by word into arrays
// sized for them. A vertex gathered on the stack byte by byte and copied out would stall on the
// copy and make the floor slower than it is.
void PlainVertexLoop(benchmark::State& state, size_t count)
{
    std::vector<PackedTerrainVertex> out;
    std::vector<PackedTerrainPosition> positions;
    uint32_t seed = 1;
    for (auto _ : state) {
        out.clear();
        positions.clear();
        out.resize(count);
        positions.resize(count);
        auto* words = reinterpret_cast<uint32_t*>(out.data());
        auto* positionWords = reinterpret_cast<uint32_t*>(positions.data());
        for (size_t i = 0; i < count; ++i) {
            const uint32_t position = uint32_t(uint16_t(i)) | (seed & 0xFFFF0000u);
            const uint32_t positionZ = uint32_t(uint16_t(i >> 4));
            uint32_t* vertex = words + 9 * i;
            vertex[0] = position;
            vertex[1] = positionZ;
            vertex[2] = seed;
            vertex[3] = seed >> 3;
            vertex[4] = seed ^ 0x7F7F7F7Fu;
            vertex[5] = 0x00101010u;
            vertex[6] = __builtin_bswap32(seed);
            vertex[7] = uint32_t(1) << (8 * (i % 3));
            vertex[8] = seed >> 5;
            positionWords[2 * i] = position;
            positionWords[2 * i + 1] = positionZ;
            seed = seed * 1664525u + 1013904223u;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(positions.data());
    }
}

size_t LevelVertexCount(int32_t waterRows)
{
    MixedLevel level(waterRows);
    TerrainLevelMeshData record;
    BuildLevelMesh(level.grids, 0, kGrid, &level.slots, record);
    return record.packedVertices.size();
}

void BuildWater(benchmark::State& state)
{
    MixedLevel level(kGrid / 2);
    TerrainLevelMeshData record;
    BuildLevelMesh(level.grids, 0, kGrid, &level.slots, record);
    TerrainWaterMeshData water;
    for (auto _ : state) {
        BuildWaterMesh(record, level.grids, kGrid, level.flows, water);
        benchmark::DoNotOptimize(water.vertices.data());
    }
    state.counters["water vertices"] = double(water.vertices.size());
}

void PrintAllocationsAfterTheFirstBuild()
{
    MixedLevel level(kGrid / 2);
    TerrainLevelMeshData record;
    TerrainWaterMeshData water;
    BuildLevelMesh(level.grids, 0, kGrid, &level.slots, record);
    BuildWaterMesh(record, level.grids, kGrid, level.flows, water);
    uint64_t before = SystemAllocator::AllocationCount();
    BuildLevelMesh(level.grids, 0, kGrid, &level.slots, record);
    uint64_t levelAllocations = SystemAllocator::AllocationCount() - before;
    before = SystemAllocator::AllocationCount();
    BuildWaterMesh(record, level.grids, kGrid, level.flows, water);
    uint64_t waterAllocations = SystemAllocator::AllocationCount() - before;
    std::printf("heap allocations of a level rebuilt into its record: %llu (target 0)\n",
                static_cast<unsigned long long>(levelAllocations));
    std::printf("heap allocations of a water surface rebuilt into its record: %llu (target 0)\n",
                static_cast<unsigned long long>(waterAllocations));
}

} // namespace

int main(int argc, char** argv)
{
    PrintAllocationsAfterTheFirstBuild();
    size_t levelVertices = LevelVertexCount(0);
    size_t waterLevelVertices = LevelVertexCount(kGrid / 2);
    // What each reference does beside what ours does: the level build writes vertices and
    // positions and no indices; the water build reads every ground vertex of its level, rewrites
    // the fog and colour of the admitted ones and writes 16-byte water vertices and 16-bit indices.
    {
        MixedLevel level(kGrid / 2);
        TerrainLevelMeshData record;
        BuildLevelMesh(level.grids, 0, kGrid, &level.slots, record);
        TerrainWaterMeshData water;
        BuildWaterMesh(record, level.grids, kGrid, level.flows, water);
        std::printf("BuildLevelMesh64 writes %zu 36-byte vertices and as many 8-byte positions, no indices; its "
                    "reference writes %zu of each, every word\n",
                    levelVertices, levelVertices);
        std::printf("BuildWaterMeshHalfWater reads %zu ground vertices and writes %zu 16-byte water vertices and %zu "
                    "indices; its reference is the level's loop, %zu 36-byte vertices and positions\n",
                    record.packedVertices.size(), water.vertices.size(), water.indices.size(), waterLevelVertices);
    }
    hvn::bench::RegisterPair("BuildLevelMesh64", BuildLevel,
                             [levelVertices](benchmark::State& s) { PlainVertexLoop(s, levelVertices); });
    hvn::bench::RegisterPair("BuildWaterMeshHalfWater", BuildWater,
                             [waterLevelVertices](benchmark::State& s) { PlainVertexLoop(s, waterLevelVertices); });
    return hvn::bench::RunPairs(argc, argv);
}
