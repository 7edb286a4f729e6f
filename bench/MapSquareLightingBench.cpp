// The steady per-frame lighting pass of the 3 x 3 map squares around the focus: each square has
// 255 point lights of 5 x 5 tiles and rebuilds its grid image and hash, which finds nothing
// changed and uploads nothing. The reference fills and hashes the same 131,072 bytes per square in
// a plain loop (a word per texel, the same hash step per 64-bit word), the least any rebuild that
// compares content must do.
//
// The terrain update: the 25 terrains of a 5 x 5 block of squares, four level meshes each, run one
// frame's fade and ambient update (the squares' ambients in transition), printed against the 20 ms
// tick.
#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "gl/GpuTexture.h"
#include "models/terrain/TerrainMesh.h"
#include "scene/MapSquare.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

// Takes the place of the grid texture and only counts uploads, so the lighting pass can run
// although main creates no GL context.
class SilentTexture final : public GpuTexture {
public:
    void UploadRegion(int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t, const void*) override { ++uploads; }
    int uploads = 0;
};

struct World {
    SceneManager manager {SceneManager::Services {}};
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SharedPtr<PointLightEntity>> lights;
    std::vector<SharedPtr<SilentTexture>> textures;

    World()
    {
        const SceneRef& scene = manager.CreateScene({}, 0, 0, 2, 2);
        // The fixed seed gives the same lights on every run, and it runs on across the squares so
        // that they do not repeat one another.
        uint32_t seed = 7;
        for (int32_t x = 0; x < 3; ++x) {
            for (int32_t z = 0; z < 3; ++z) {
                nodes.push_back(AllocateSceneNode());
                SharedPtr<MapSquare> square = MakeMapSquare(nodes.back(), scene, x, z, {});
                square->Node()->owner = square.Get();
                auto texture = MakeHeapShared<SilentTexture>();
                textures.push_back(texture);
                square->pointLightGrid.texture = texture;
                scene->FindMapSquareCell(x, z)->square = square;
                for (int i = 0; i < 255; ++i) {
                    // Unsigned arithmetic wraps at 2^32: from 7 the first step gives 3429651764,
                    // hence x = 2048 + 7253 = 9301, z = 2048 + 1363 = 3411 and level 0. Both
                    // coordinates stay within 2048 to 30719.
                    seed = seed * 1103515245u + 12345u;
                    nodes.push_back(AllocateSceneNode(0));
                    auto light = MakeHeapShared<PointLightEntity>(nodes.back(), SceneRef());
                    light->record.x = float(2048 + (seed >> 8) % 28672);
                    light->record.z = float(2048 + (seed >> 4) % 28672);
                    light->record.footprintSize = 5;
                    light->record.footprintRows.fill(5);
                    light->record.level = int32_t(seed % 4);
                    light->radius = 1024;
                    light->colour = seed;
                    nodes.back()->SetLocalPosition(Vector3f {light->record.x, 100.0f, light->record.z});
                    square->lightEntities.push_back(light);
                    lights.push_back(light);
                }
                square->BuildStepA();
                squares.push_back(square);
            }
        }
        // The first build happens here, outside the timing, so that the timed passes find images
        // and hashes already in place.
        for (const SharedPtr<MapSquare>& square : squares)
            square->BuildLighting(nullptr, false, 0);
    }
    ~World()
    {
        // Scenes, squares and lights let go of their references before the nodes they were made on
        // are released.
        manager.ResetScenes();
        squares.clear();
        lights.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
    }
};

// The benchmark functions receive only the state, so they reach the world through this pointer. It
// is set only while the World in main is alive.
World* g_world = nullptr;

void BuildLightingNine(benchmark::State& state)
{
    // Each square gets its own stamp: 1 to 9 in the first iteration, 10 to 18 in the second.
    uint32_t stamp = 1;
    for (auto _ : state)
        for (const SharedPtr<MapSquare>& square : g_world->squares)
            square->BuildLighting(nullptr, false, stamp++);
    // The textures count from the World's construction, so the total includes uploads of the first
    // build. A total that grows with the iterations means the steady pass is uploading.
    int uploads = 0;
    for (const auto& texture : g_world->textures)
        uploads += texture->uploads;
    state.counters["uploads"] = double(uploads);
}

void FillAndHashNine(benchmark::State& state)
{
    auto image = std::make_unique<PointLightGridImage>();
    for (auto _ : state) {
        for (int square = 0; square < 9; ++square) {
            std::memset(image->data(), 0, image->size());
            for (size_t i = 0; i < image->size(); i += 4) {
                const uint32_t word = uint32_t(i) * 2654435761u + uint32_t(square);
                std::memcpy(image->data() + i, &word, 4);
            }
            uint64_t seed = 0;
            // With 131,072 bytes this makes 16,384 steps, each mixing in the seed so far, so the
            // order of the words matters. The size must be a multiple of 8, or the last copy would
            // read past the end.
            for (size_t i = 0; i < image->size(); i += 8) {
                uint64_t v;
                std::memcpy(&v, image->data() + i, 8);
                seed ^= v + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
            }
            // Keeps the result in use; otherwise the compiler could drop the hash loop.
            benchmark::DoNotOptimize(seed);
        }
    }
}

// Timed by hand and printed, not registered as a benchmark, so the benchmark arguments do not
// affect it.
void TerrainFrames()
{
    SceneManager manager {SceneManager::Services {}};
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 4, 4);
    scene->focusSquareX = 2;
    scene->focusSquareZ = 2;
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<MapSquare>> squares;
    for (int32_t x = 0; x < 5; ++x) {
        for (int32_t z = 0; z < 5; ++z) {
            nodes.push_back(AllocateSceneNode());
            SharedPtr<MapSquare> square = MakeMapSquare(nodes.back(), scene, x, z, {});
            scene->FindMapSquareCell(x, z)->square = square;
            square->ambientTransitionStart = 0;
            // The last frame runs at 1999 * 20 = 39,980, far below this end, so every timed frame
            // falls inside the transition.
            square->ambientTransitionEnd = 1000000;
            TerrainEntity::BuildParameters parameters;
            parameters.squareX = x;
            parameters.squareZ = z;
            nodes.push_back(AllocateSceneNode());
            square->terrain = MakeTerrainEntity(nodes.back(), scene, parameters);
            square->terrain->levelMeshes.resize(4);
            for (auto& mesh : square->terrain->levelMeshes)
                mesh = std::make_unique<TerrainMesh>();
            square->terrain->ApplyOutput(nullptr, 0);
            squares.push_back(square);
        }
    }
    constexpr int kFrames = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < kFrames; ++frame)
        for (const SharedPtr<MapSquare>& square : squares)
            square->terrain->UpdateFrame(uint64_t(frame) * 20);
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kFrames;
    // Dividing by 200 gives the percentage of 20,000 us: 50 us would print as 0.25%.
    std::printf("TerrainEntity::UpdateFrame of 25 squares: %.2f us per frame against the 20,000 us tick (%.4f%%)\n",
                micros, micros / 200.0);
    // Squares are disposed of while their scene and nodes still exist; the nodes are released
    // last.
    for (const SharedPtr<MapSquare>& square : squares)
        square->Dispose();
    squares.clear();
    manager.ResetScenes();
    for (SceneNode* node : nodes)
        SceneNode::Release(node);
}

} // namespace

int main(int argc, char** argv)
{
    // The pools must be ready before the first AllocateSceneNode, and they are released only after
    // both parts have returned their nodes.
    if (!SceneNodePools::Acquire())
        return 1;
    int result = 0;
    {
        // The inner block destroys the World, and with it the nodes it holds, before the terrain
        // part starts and the pools go.
        World world;
        g_world = &world;
        hvn::bench::RegisterPair("BuildLightingNineSquares", BuildLightingNine, FillAndHashNine);
        result = hvn::bench::RunPairs(argc, argv);
        g_world = nullptr;
    }
    // Runs whatever RunPairs returned, and leaves the exit code as it was.
    TerrainFrames();
    SceneNodePools::Release();
    return result;
}
