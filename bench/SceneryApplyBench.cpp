// The main-thread apply of one map square's placed scenery: a finished job output of 400 placements
// of 20 objects in two merged groups of 200 (every fourth placement raising its tile, so it gets
// an item object and a footprint) turned into group and item entities with their footprints,
// beside the idle frame of the same run (a clear and finish on a small pbuffer context). The
// apply runs inside a frame, so it is read against that frame's length.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/SceneryDefinition.h"
#include "gl/GlFunctions.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelPools.h"
#include "models/placed/PlacedModelBuildJob.h"
#include "scene/MapSquare.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"
#include "scene/square/PlacedSceneryRequest.h"
#include "scene/square/SceneryPlacement.h"

#include <GL/glew.h>

#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kPlacements = 400;
// Doubles as the width of the placement grid: TileX and TileZ split the index by it, giving 20
// columns and 400 / 20 = 20 rows.
constexpr int32_t kObjects = 20;
constexpr int32_t kGroups = 2;
constexpr int32_t kSquareX = 1;
constexpr int32_t kSquareZ = 1;

// The caller picks the state: the placements' own models are given AtlasMaterialBuilt, the merged
// batches' models Finalised.
SharedPtr<Model> OnePartModel(ModelState state)
{
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->state = state;
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    model->bounds.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
    model->bounds.max = Vector4f {10.0f, 100.0f, 10.0f, 0.0f};
    return model;
}

// Placement i: object i % 20 at tile (1 + 3 (i % 20), 1 + 3 (i / 20)) of the square.
int32_t TileX(int32_t i) { return 1 + 3 * (i % kObjects); }
// Placement 45 stands at x = 1 + 3 * 5 = 16 and z = 1 + 3 * 2 = 7. The largest value on either
// axis is 1 + 3 * 19 = 58, inside the square's 64 tiles, and no two placements share a tile.
int32_t TileZ(int32_t i) { return 1 + 3 * (i / kObjects); }

// One scene of 3 x 3 squares with square (1, 1) on settled flat ground and the square's
// placements, as the square's scenery step leaves them.
class SquareWorld {
public:
    SquareWorld()
    {
        (void)SceneNodePools::Acquire();
        scene = manager.CreateScene({}, 0, 0, 2, 2);
        SceneNode* squareNode = Node();
        square = MakeMapSquare(squareNode, scene, kSquareX, kSquareZ, {});
        // The cell is used without a null check, which relies on square (1, 1) lying within the
        // bounds passed to CreateScene.
        MapSquareCell* cell = scene->FindMapSquareCell(kSquareX, kSquareZ);
        cell->square = square;
        cell->status = ArchiveStatus::Ready;
        square->terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        // Equal current and target bands are what marks the terrain as settled.
        square->terrain->detailBand = 0;
        square->terrain->targetDetailBand = 0;
        // Four levels of zeroed heights and flags make the ground flat on each of them.
        for (int32_t level = 0; level < 4; ++level) {
            square->terrain->heightGrids.push_back(MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 0)));
            square->terrain->tileFlagGrids.push_back(
                MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        }
        square->terrain->alternateGroundGrid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 0));
        scene->window.push_back({kSquareX, kSquareZ, 1, 0});
        scene->Root()->AddChild(*square->Node());

        for (int32_t id = 0; id < kObjects; ++id)
            definitions.push_back(MakeDefinition<SceneryDefinition>(nullptr, id));
        // Output() describes these same placements from the same index, so object, tile and shape
        // must stay in step between the two loops.
        for (int32_t i = 0; i < kPlacements; ++i) {
            SceneryPlacementEntry& entry = placements.emplace_back();
            const SharedPtr<SceneryDefinition>& definition = definitions[size_t(i % kObjects)];
            entry.placement = SceneryPlacement::Create(0, TileX(i), TileZ(i), definition->Id(), SceneryTransform {},
                                                       false, false, false);
            entry.placement->shape = 10;
            entry.placement->definition = definition;
            entry.model.Assign(OnePartModel(ModelState::AtlasMaterialBuilt));
            entry.groundHeight = 0;
        }
    }
    // The order counts: placements and definitions go first, then the scenes and the references to
    // them, then the nodes those entities were built on, and last the pools the nodes were
    // allocated from.
    ~SquareWorld()
    {
        placements.clear();
        definitions.clear();
        manager.ResetScenes();
        square = {};
        scene = SceneRef();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    // A copy would hold the same raw node pointers, and its destructor would release them and the
    // pools a second time.
    SquareWorld(const SquareWorld&) = delete;
    SquareWorld& operator=(const SquareWorld&) = delete;

    // What the placed-model job hands back for the square: two merged groups of 200 members.
    static SharedPtr<PlacedModelBatchResult> Output()
    {
        SharedPtr<PlacedModelBatchResult> output = PlacedModelBatchResult::Create();
        output->mergedBatches.resize(kGroups);
        for (int32_t i = 0; i < kPlacements; ++i) {
            PlacedInstanceRecord m;
            // Job records use world tiles, 64 to a square. Placement 45 becomes x = 64 + 16 = 80
            // and z = 64 + 7 = 71, with the key 80 * 1000 + 71 = 80071. Keys stay distinct because
            // z is below 1000.
            const int32_t x = 64 * kSquareX + TileX(i);
            const int32_t z = 64 * kSquareZ + TileZ(i);
            m.instanceKey = x * 1000 + z;
            m.objectId = i % kObjects;
            m.absoluteTileX = x;
            m.absoluteTileZ = z;
            m.sizeTilesX = 1;
            m.sizeTilesZ = 1;
            m.shape = 10;
            // One placement in four is raised, 100 in total. Multiples of four are even, so the
            // split by i % 2 below puts all of them in batch 0 and none in batch 1.
            m.contourValue = i % 4 == 0 ? 5 : 0;
            m.modelHeight = i % 4 == 0 ? 3 : 0;
            // The tile's centre at 512 units a tile: tile 80 gives 80 * 512 + 256 = 41216.
            m.position = {float(x * 512 + 256), 0.0f, float(z * 512 + 256)};
            output->mergedBatches[size_t(i % kGroups)].instances.push_back(m);
        }
        for (PlacedModelMergedBatch& batch : output->mergedBatches)
            batch.model = OnePartModel(ModelState::Finalised);
        return output;
    }

    // Nodes made here are recorded so that the destructor can release them; one allocated directly
    // would need its own release.
    SceneNode* Node()
    {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }

    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;
    SharedPtr<MapSquare> square;
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<SceneryDefinition>> definitions;
    // Requests are given the address of this list, so the world has to outlive them.
    SceneryPlacementList placements;
};

void KilnApply(benchmark::State& state)
{
    SquareWorld world;
    size_t items = 0;
    for (auto _ : state) {
        // Building the request, processing its placements and making the job output are
        // preparation, kept off the clock. A fresh request and output are made for each iteration.
        state.PauseTiming();
        SharedPtr<PlacedSceneryRequest> request =
            MakeHeapShared<PlacedSceneryRequest>(world.square.Get(), &world.placements, kSquareX, kSquareZ, 0);
        if (request->Process(nullptr, nullptr) != ArchiveStatus::Ready) {
            state.SkipWithError("the request did not process its placements");
            break;
        }
        SharedPtr<PlacedModelBatchResult> output = SquareWorld::Output();
        state.ResumeTiming();

        // The apply being measured: the finished output becomes entities here, with the timer
        // running.
        benchmark::DoNotOptimize(request->Finish(output).Get());

        state.PauseTiming();
        // Reset on each pass, so the counter reports the last iteration's item objects and not a
        // sum over the run.
        items = 0;
        for (SharedPtr<ObjectGroupEntity>& group : request->groupEntities) {
            if (!group)
                continue;
            for (const GroupItem& item : group->items)
                items += item.itemObject ? 1 : 0;
            // Groups are disposed of and the request dropped while the timer is paused, before the
            // next iteration applies the same placements to the same square.
            group->Dispose();
        }
        request = {};
        state.ResumeTiming();
    }
    state.counters["item_objects"] = double(items);
}

void ReferenceIdleFrame(benchmark::State& state)
{
    bench::DirectMainContext main;
    if (!main.Ok()) {
        state.SkipWithError(main.Failure());
        return;
    }
    // The device is reached only after the context reports success, and `main` stays in scope to
    // keep that context alive through the loop.
    const GlFunctions& gl = RenderDevice::Get()->MainContext()->Gl();
    for (auto _ : state) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        // Waits for the clear to complete, so the iteration covers its execution and not just its
        // submission.
        gl.Finish();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The idle frame is the second of the pair, the reference the apply is read against.
    hvn::bench::RegisterPair("SceneryApply400VsIdleFrame", KilnApply, ReferenceIdleFrame);
    return hvn::bench::RunPairs(argc, argv);
}
