// Placed objects and placement changes per tick.
//
// Update: 5,000 settled placed objects (a definition without variants, sounds or animation and a
// finalised model) each updated once per iteration, as the scene walk does every frame; the
// figure is printed beside the 20 ms tick it has to fit in many times over.
//
// Waiting changes: 1,000 placement records for squares that are not loaded, in an area mode that
// keeps them waiting. PlacementChangeQueue::Update against a plain loop that looks up the same
// records' squares and tests the same area (the target is at most twice the loop).
#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/ModelPools.h"
#include "scene/MapSquare.h"
#include "scene/PlacedObject.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PlacementRecord.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace hvn;

constexpr int kObjects = 5000;
constexpr int kRecords = 1000;
constexpr double kTickMilliseconds = 20.0;

struct World {
    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;

    World() { scene = manager.CreateScene({}, 0, 0, 7, 7); }
    ~World() { manager.ResetScenes(); }
};

struct Objects {
    std::vector<SharedPtr<PlacedObject>> list;
    SharedPtr<SceneryDefinition> definition;

    explicit Objects(const SceneRef& scene)
    {
        definition = MakeDefinition<SceneryDefinition>(nullptr, 1);
        for (int i = 0; i < kObjects; ++i) {
            PlacedObject::Values values;
            values.placement.shape = 10;
            values.tileX = i % 64;
            values.tileZ = i / 64;
            SharedPtr<PlacedObject> object =
                PlacedObject::Create(AllocateSceneNode(), scene, 0, 1, values, {}, {}, true);
            object->SetBaseDefinition(definition);
            SharedPtr<Model> model = MakeHeapShared<Model>();
            model->state = ModelState::Finalised;
            model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
            object->mainModel.Assign(model);
            list.push_back(object);
        }
    }
};

double UpdateMilliseconds(Objects& objects, int rounds)
{
    const Matrix44 identity;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const SharedPtr<PlacedObject>& object : objects.list)
            object->Update(nullptr, 20 * (round + 1), identity);
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / rounds;
}

std::vector<SharedPtr<PlacementRecord>> WaitingRecords()
{
    std::vector<SharedPtr<PlacementRecord>> records;
    for (int i = 0; i < kRecords; ++i) {
        ObjectPlacement placement;
        placement.shape = uint8_t(i % 23);
        records.push_back(PlacementRecord::CreatePooled(2, i, -1, {0, (i * 37) % 512, (i * 53) % 512}, placement, 0));
    }
    return records;
}

void QueueUpdate(benchmark::State& state)
{
    World world;
    PlacementChangeQueue queue(&world.manager);
    queue.areaMode = PlacementChangeQueue::kKeepOutsideA;
    queue.area[1] = 200;
    queue.area[3] = 200;
    for (const SharedPtr<PlacementRecord>& record : WaitingRecords())
        queue.Push(record);
    for (auto _ : state) {
        queue.Update();
        benchmark::DoNotOptimize(queue.pending.size());
    }
    if (queue.pending.size() != size_t(kRecords))
        state.SkipWithError("records left the queue");
}

// The same records' squares looked up and their area tested, in a plain loop.
void PlainLoop(benchmark::State& state)
{
    World world;
    const std::vector<SharedPtr<PlacementRecord>> records = WaitingRecords();
    const int32_t area[4] {0, 200, 0, 200};
    for (auto _ : state) {
        int waiting = 0;
        for (const SharedPtr<PlacementRecord>& record : records) {
            const PlacementRecord& r = *record;
            const bool inArea = r.position.tileX >= area[0] && r.position.tileX <= area[1] &&
                                r.position.tileZ >= area[2] && r.position.tileZ <= area[3];
            const MapSquare* square = MapSquare::FromCell(*world.scene, r.position.tileX >> 6, r.position.tileZ >> 6);
            waiting += (square == nullptr ? 1 : 0) + (inArea ? 1 : 0);
        }
        benchmark::DoNotOptimize(waiting);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!hvn::SceneNodePools::Acquire())
        return 1;
    {
        World world;
        Objects objects(world.scene);
        UpdateMilliseconds(objects, 5);
        const double ms = UpdateMilliseconds(objects, 50);
        std::printf("PlacedObject::Update of %d settled objects: %.3f ms per tick; the tick is %.0f ms (%.1f%%)\n",
                    kObjects, ms, kTickMilliseconds, 100.0 * ms / kTickMilliseconds);
    }
    hvn::bench::RegisterPair("QueueWith1000WaitingRecords", QueueUpdate, PlainLoop);
    const int result = hvn::bench::RunPairs(argc, argv);
    hvn::SceneNodePools::Release();
    return result;
}
