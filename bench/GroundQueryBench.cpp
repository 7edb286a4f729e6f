// The scene's ground queries over a 5 x 5-square window of settled terrains, each against the least
// work that answers the same question from the same bytes:
// - GroundHeight: Scene::GetGroundHeight at 4,096 random points against a plain read of the same
//   corner array (the square's grid, four corners, the same integer interpolation);
// - TileFlags: TileFlagGrid::GetFlags at the same points against a plain read of the byte;
// - HiddenRegionFill: the hidden-region flood fill over a fully covered window (a new stamp each
//   run) against a plain breadth-first walk with the same eight neighbours over the same bytes and
//   a visit mask of the same size;
// - the zone source map built from a region grid: heap allocations per build are printed (only
//   the list of source squares may allocate).
#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"
#include "scene/TileFlagGrid.h"
#include "scene/ZoneSourceMap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace hvn;

// Builds a small world of random terrain and times scene queries on it against hand-written loops
// over the same grids. Each benchmark function makes its own World before its timed loop. The
// generator starts from a fixed seed, so two worlds made with the same flag hold the same heights,
// tile flags and points, and both sides of a pair must pass the same flag. World takes its nodes
// from the scene node pools, so main acquires the pools before any benchmark runs and releases
// them after the last World is gone.
constexpr int32_t kSide = 5;
constexpr int32_t kPoints = 4096;

struct Point {
    int32_t level;
    int32_t x;
    int32_t z;
};

// Advances the caller's seed, wrapping at 32 bits, and returns its upper 24 bits. The low bits of
// such a generator repeat after short periods, which would show in the small moduli used below.
// Results stay under 16,777,216, well above the largest modulus here, 163,840.
uint32_t Next(uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Blends a towards b by f / 512, with f from 0 to 511. The 64-bit operands keep the products from
// overflowing, and the division truncates towards zero. For a = -100, b = -300 and f = 128 the
// result is -76,800 / 512 = -150.
int32_t Interpolate(int64_t a, int64_t b, int32_t f)
{
    return int32_t((a * (512 - f) + b * f) / 512);
}

struct World {
    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;
    // Two for each square, one for the square and one for its terrain. World releases them itself
    // in its destructor.
    std::vector<SceneNode*> nodes;
    // Filled with x as the outer loop and z as the inner one; TerrainAt relies on that order.
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<Point> points;

    explicit World(bool allCovered)
    {
        scene = manager.CreateScene({}, 0, 0, kSide - 1, kSide - 1);
        uint32_t seed = 11;
        for (int32_t x = 0; x < kSide; ++x) {
            for (int32_t z = 0; z < kSide; ++z) {
                nodes.push_back(AllocateSceneNode());
                SharedPtr<MapSquare> square = MakeMapSquare(nodes.back(), scene, x, z, {});
                nodes.push_back(AllocateSceneNode());
                square->terrain = MakeTerrainEntity(nodes.back(), SceneRef(), {});
                TerrainEntity& terrain = *square->terrain;
                terrain.detailBand = 0;
                terrain.targetDetailBand = 0;
                for (int32_t level = 0; level < 4; ++level) {
                    // 64 tiles a side plus one extra entry at each end, so tile t is at index t +
                    // 1 and its far corner at t + 2, at most 65.
                    auto heights = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 0));
                    auto flags = MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0));
                    // Heights are zero or negative, and each level is shifted down by a further
                    // 960: level 3 runs from -2,880 to -6,975.
                    for (auto& row : *heights)
                        for (int32_t& h : row)
                            h = -int32_t(Next(seed) % 4096) - level * 960;
                    // The covered case draws no random numbers, so a covered world gets different
                    // heights and points from an uncovered one.
                    for (auto& row : *flags)
                        for (uint8_t& f : row)
                            f = allCovered ? TileFlagGrid::kCovered : uint8_t(Next(seed) & 0x1f);
                    terrain.heightGrids.push_back(heights);
                    terrain.tileFlagGrids.push_back(flags);
                }
                MapSquareCell* cell = scene->FindMapSquareCell(x, z);
                cell->square = square;
                cell->status = ArchiveStatus::Ready;
                squares.push_back(square);
            }
        }
        // A braced list is evaluated left to right, so level, x and z are drawn in a fixed order.
        // Both coordinates stay below 163,840, inside the window, which lets the reference loops
        // skip range checks.
        for (int32_t i = 0; i < kPoints; ++i)
            points.push_back({int32_t(Next(seed) % 4), int32_t(Next(seed) % uint32_t(kSide * 32768)),
                              int32_t(Next(seed) % uint32_t(kSide * 32768))});
        scene->focusSquareX = kSide / 2;
        scene->focusSquareZ = kSide / 2;
    }
    ~World()
    {
        // The squares and terrains were made with the nodes, so the scenes, the scene reference
        // and the squares are let go first and the nodes last.
        manager.ResetScenes();
        scene = SceneRef();
        squares.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
    }
    // A square is 32,768 units wide. The point (70000, 40000) falls in square (2, 1), index 2 * 5
    // + 1 = 11. Coordinates outside the window are not checked.
    const TerrainEntity& TerrainAt(int32_t x, int32_t z) const
    {
        return *squares[size_t((x >> 15) * kSide + (z >> 15))]->terrain;
    }
};

void GroundHeightKiln(benchmark::State& state)
{
    World world(false);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Point& p : world.points) {
            // Reset for each point because the returned status is ignored and the height is summed
            // regardless.
            int32_t height = 0;
            (void)world.scene->GetGroundHeight(height, p.level, p.x, p.z, 0, 0);
            sum += height;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void GroundHeightReference(benchmark::State& state)
{
    World world(false);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Point& p : world.points) {
            const TerrainHeightGrid& grid = *world.TerrainAt(p.x, p.z).heightGrids[size_t(p.level)];
            const int32_t ox = p.x & 32767;
            const int32_t oz = p.z & 32767;
            // For x = 70000 the offset in the square is 4,464: tile 8, so index 9, with 368 units
            // left over as the blend factor.
            const size_t tx = size_t(ox >> 9) + 1;
            const size_t tz = size_t(oz >> 9) + 1;
            const int32_t fx = ox & 511;
            const int32_t fz = oz & 511;
            // Blends along x on both z edges of the tile, then along z between the two results.
            // Each step truncates, so changing the order could change the sum.
            const int32_t a = Interpolate(grid[tx][tz], grid[tx + 1][tz], fx);
            const int32_t b = Interpolate(grid[tx][tz + 1], grid[tx + 1][tz + 1], fx);
            sum += Interpolate(a, b, fz);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void TileFlagsKiln(benchmark::State& state)
{
    World world(false);
    // Made once outside the loop, so only the lookups are timed. They take tile coordinates over
    // the whole window, 0 to 319.
    const TileFlagGrid flags(*world.scene);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Point& p : world.points)
            sum += flags.GetFlags(p.level, p.x >> 9, p.z >> 9);
        benchmark::DoNotOptimize(sum);
    }
}

void TileFlagsReference(benchmark::State& state)
{
    World world(false);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Point& p : world.points) {
            const TerrainByteGrid& grid = *world.TerrainAt(p.x, p.z).tileFlagGrids[size_t(p.level)];
            // The mask turns a window tile into one of its square: tile 136 becomes 8, and the
            // extra entry at the front makes that index 9.
            sum += grid[size_t(((p.x >> 9) & 63) + 1)][size_t(((p.z >> 9) & 63) + 1)];
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Tile 160 on both axes, which lies in square 2, the focus square World sets.
constexpr int32_t kStartTile = kSide * 64 / 2;

void HiddenRegionFillKiln(benchmark::State& state)
{
    World world(true);
    uint32_t stamp = 1;
    for (auto _ : state) {
        Scene::HiddenTileMask::FloodFill(*world.scene, stamp++, 0, kStartTile, kStartTile);
        benchmark::DoNotOptimize(world.scene->hiddenTiles.count);
    }
    // Read once after the loop, so it is not divided by the iterations.
    state.counters["marked"] = double(world.scene->hiddenTiles.count);
}

void HiddenRegionFillReference(benchmark::State& state)
{
    World world(true);
    // The level-0 covered bytes of the whole window in one array, and a visit mask of the fill's size.
    constexpr int32_t kTiles = kSide * 64;
    // Flattened before timing, so the walk reads one array and needs no square lookup per tile.
    std::vector<uint8_t> covered(size_t(kTiles * kTiles));
    for (int32_t x = 0; x < kTiles; ++x)
        for (int32_t z = 0; z < kTiles; ++z)
            covered[size_t(x * kTiles + z)] =
                (*world.TerrainAt(x * 512, z * 512).tileFlagGrids[0])[size_t((x & 63) + 1)][size_t((z & 63) + 1)] &
                TileFlagGrid::kCovered;
    constexpr int32_t kHalf = 128;
    std::vector<uint8_t> visited(size_t(256 * 256));
    std::vector<std::pair<int32_t, int32_t>> work;
    work.reserve(256);
    // The bounds are 32 and 287, the upper one excluded, so 255 tiles a side can be reached. They
    // lie inside the 320-tile window, so the index into covered needs no check of its own. With
    // every tile covered the walk marks 255 * 255 = 65,025.
    const int32_t first = kStartTile - kHalf;
    const int32_t end = kStartTile + kHalf - 1;
    size_t marked = 0;
    for (auto _ : state) {
        // Clearing the 65,536 bytes is part of every timed run; without it a second run would find
        // each neighbour already seen and stop at the start tile.
        std::memset(visited.data(), 0, visited.size());
        work.clear();
        work.push_back({kStartTile, kStartTile});
        visited[size_t(kHalf * 256 + kHalf)] = 1;
        marked = 0;
        // The vector serves as the queue: next moves forward and nothing is removed, which gives
        // breadth-first order. The size is read again each time because the body appends.
        for (size_t next = 0; next < work.size(); ++next) {
            // Copied, not bound by reference, because push_back below may move the vector's
            // storage.
            const auto [tx, tz] = work[next];
            ++marked;
            // An uncovered tile is counted but not expanded, so the region ends with a rim of
            // uncovered tiles.
            if (covered[size_t(tx * kTiles + tz)] == 0)
                continue;
            for (int32_t dx = -1; dx <= 1; ++dx)
                for (int32_t dz = -1; dz <= 1; ++dz) {
                    const int32_t x = tx + dx;
                    const int32_t z = tz + dz;
                    if ((dx == 0 && dz == 0) || x < first || z < first || x >= end || z >= end)
                        continue;
                    uint8_t& seen = visited[size_t((x - first) * 256 + (z - first))];
                    if (seen != 0)
                        continue;
                    // Set when the tile is queued, not when it is visited; otherwise several
                    // neighbours could queue it before its turn.
                    seen = 1;
                    work.push_back({x, z});
                }
        }
        benchmark::DoNotOptimize(marked);
    }
}

void PrintRegionAllocations()
{
    RegionZoneGrid grid;
    uint32_t seed = 5;
    for (auto& level : grid.levels) {
        // Entries start at -1, and about one in four keeps that value.
        level.assign(40, std::vector<int32_t>(40, -1));
        for (auto& column : level)
            for (int32_t& entry : column)
                if (Next(seed) % 4 != 0)
                    entry = PackedZoneRef::Make(int32_t(Next(seed) % 4), int32_t(Next(seed) % 1024),
                                                int32_t(Next(seed) % 2048), int32_t(Next(seed) % 4));
    }
    SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
    // Taken after Create, so the map's own allocation is not counted.
    const uint64_t before = SystemAllocator::AllocationCount();
    ZoneSourceMap::BuildFromRegion(*map, grid, 0, 0, 2, 2);
    const uint64_t during = SystemAllocator::AllocationCount() - before;
    // The source list grows by doubling: one allocation per doubling is the least it can make.
    size_t doublings = 0;
    // For 5 squares, room passes 1, 2 and 4, giving 3 doublings. With the first allocation that
    // makes 4, for capacities 1, 2, 4 and 8.
    for (size_t room = 1; room < map->sourceSquares.size(); room *= 2)
        ++doublings;
    std::printf("BuildFromRegion: %llu heap allocations for %zu source squares (the list's own growth: %zu)\n",
                static_cast<unsigned long long>(during), map->sourceSquares.size(),
                map->sourceSquares.empty() ? size_t(0) : doublings + 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (!SceneNodePools::Acquire())
        return 1;
    PrintRegionAllocations();
    hvn::bench::RegisterPair("GroundHeight", GroundHeightKiln, GroundHeightReference);
    hvn::bench::RegisterPair("TileFlags", TileFlagsKiln, TileFlagsReference);
    hvn::bench::RegisterPair("HiddenRegionFill", HiddenRegionFillKiln, HiddenRegionFillReference);
    const int result = hvn::bench::RunPairs(argc, argv);
    // Each World has returned its nodes by now, since it is local to a benchmark function that
    // RunPairs has finished running.
    SceneNodePools::Release();
    return result;
}
