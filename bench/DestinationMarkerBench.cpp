// Marking a destination at an entity with a ground sprite and a drawable model (earlier markers
// told to fade, the faded one removed, the copy fitted to the ground) against taking a pooled
// node, hanging it under the same root and constructing a bare scene entity on it, then freeing
// both; then against the same bare entity that also makes the marker's parts by hand (a pooled
// copy of the model sharing its geometry, fitted to the ground at the entity and given its world
// matrix, then let go), which is the work a mark cannot avoid; the pieces of that work one by one;
// then the heap allocations of steady clicking, 5 marks a second, once warm.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "handlers/DestinationMarkers.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/build/ModelBuildInput.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace {

using namespace hvn;

struct World {
    World()
    {
        (void)SceneNodePools::Acquire();
        scene = manager.CreateScene({}, 0, 0, 7, 7);
        DestinationMarkers::Services services;
        services.currentScene = [this] { return manager.GetCurrentScene(); };
        services.findSprite = [](int32_t spriteId) { return SpriteRef::MakeShared(spriteId, {}, -1); };
        services.clock = [this] { return now; };
        markers = std::make_unique<DestinationMarkers>(std::move(services));
        markers->SetSpriteAndModel(3, 9);
        Model& model = *markers->OwnedModel();
        model.state = ModelState::Finalised;
        model.bounds.min = Vector4f {-64.0f, 0.0f, -64.0f, 0.0f};
        model.bounds.max = Vector4f {64.0f, 16.0f, 64.0f, 0.0f};
        node = AllocateSceneNode();
        scene->Root()->AddChild(*node);
        npc = MakeHeapShared<SceneEntity>(node, scene, 1, 0);
        node->owner = npc.Get();
        node->SetLocalPosition(Vector3f {3000.0f, 0.0f, 3000.0f});
    }
    ~World()
    {
        markers.reset();
        npc = SharedPtr<SceneEntity>();
        SceneNode::Release(node);
        scene = SceneRef();
        manager.ResetScenes();
        SceneNodePools::Release();
    }
    // One mark as the application makes it, and the frame step after it.
    void Mark(uint64_t step)
    {
        now += step;
        markers->Update();
        markers->StartFade();
        benchmark::DoNotOptimize(markers->Add(0, Vector3f {3000.0f, 0.0f, 3000.0f}, npc, 0));
    }

    SceneManager manager { SceneManager::Services {} };
    SceneRef scene;
    std::unique_ptr<DestinationMarkers> markers;
    SceneNode* node = nullptr;
    SharedPtr<SceneEntity> npc;
    uint64_t now = 1000;
};

void KilnMark(benchmark::State& state)
{
    World world;
    for (auto _ : state)
        world.Mark(250);
}

void ReferenceEntity(benchmark::State& state)
{
    World world;
    for (auto _ : state) {
        SceneNode* node = AllocateSceneNode();
        world.scene->Root()->AddChild(*node);
        auto* entity = new SceneEntity(node, world.scene, int32_t(EntityKind::Marker), 0);
        node->owner = entity;
        entity->SetPosition(Vector3f {3000.0f, 0.0f, 3000.0f});
        benchmark::DoNotOptimize(entity);
        delete entity;
        SceneNode::Release(node);
    }
}

void ReferenceEntityWithCopy(benchmark::State& state)
{
    World world;
    const Model& source = *world.markers->OwnedModel();
    for (auto _ : state) {
        SceneNode* node = AllocateSceneNode();
        world.scene->Root()->AddChild(*node);
        auto* entity = new SceneEntity(node, world.scene, int32_t(EntityKind::Marker), 0);
        node->owner = entity;
        entity->SetPosition(world.npc->GetWorldPosition());
        SharedPtr<Model> copy = MakePooledModel();
        if (copy && copy->InitCopy(source, ModelCopyMode::ShareGeometry)) {
            Matrix44 transform = node->UpdateWorldMatrix();
            benchmark::DoNotOptimize(world.scene->FitBoxToGround(0, copy->bounds, transform, 0));
            RenderInstance::SetWorldMatrix(*copy, transform);
        }
        benchmark::DoNotOptimize(entity);
        copy.Reset();
        delete entity;
        SceneNode::Release(node);
    }
}

// The pieces a mark cannot leave out, timed one by one (ns), so that their sum can be set beside
// twice the bare entity: the marker's copy made in the block of the copy before it (the model made
// new there, then copied from the script's model) or in a new pool slot, the ground fit at the
// entity, and the node's and the copy's world matrices after the node moved.
void PieceCopyInRecycledBlock(benchmark::State& state)
{
    World world;
    const Model& source = *world.markers->OwnedModel();
    SharedPtr<Model> copy = MakePooledModel();
    for (auto _ : state) {
        Model* model = copy.Get();
        std::destroy_at(model);
        std::construct_at(model);
        benchmark::DoNotOptimize(model->InitCopy(source, ModelCopyMode::ShareGeometry));
    }
}

void PieceCopyInNewPoolSlot(benchmark::State& state)
{
    World world;
    const Model& source = *world.markers->OwnedModel();
    for (auto _ : state) {
        SharedPtr<Model> copy = MakePooledModel();
        benchmark::DoNotOptimize(copy->InitCopy(source, ModelCopyMode::ShareGeometry));
    }
}

void PieceGroundFit(benchmark::State& state)
{
    World world;
    const Model& source = *world.markers->OwnedModel();
    for (auto _ : state) {
        Matrix44 transform = world.node->UpdateWorldMatrix();
        benchmark::DoNotOptimize(world.scene->FitBoxToGround(0, source.bounds, transform, 0));
        benchmark::DoNotOptimize(transform);
    }
}

void PieceWorldMatrices(benchmark::State& state)
{
    World world;
    Model& model = *world.markers->OwnedModel();
    float height = 0.0f;
    for (auto _ : state) {
        height = 1.0f - height;
        world.node->SetLocalPosition(Vector3f {3000.0f, height, 3000.0f});
        RenderInstance::SetWorldMatrix(model, world.node->UpdateWorldMatrix());
    }
}

void ReportAllocations()
{
    World world;
    for (int32_t i = 0; i < 20; ++i)
        world.Mark(200);
    const uint64_t before = SystemAllocator::AllocationCount();
    for (int32_t i = 0; i < 1000; ++i)
        world.Mark(200);
    const uint64_t after = SystemAllocator::AllocationCount();
    std::printf("heap allocations per warmed-up mark at 5 a second: %.3f (target 0)\n",
                double(after - before) / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    ReportAllocations();
    hvn::bench::RegisterPair("MarkDestinationAtEntity", KilnMark, ReferenceEntity);
    hvn::bench::RegisterPair("MarkDestinationAtEntityVsEntityWithCopy", KilnMark, ReferenceEntityWithCopy);
    using Piece = void (*)(benchmark::State&);
    const std::pair<const char*, Piece> pieces[] = {{"MarkPieceCopyInRecycledBlock", PieceCopyInRecycledBlock},
                                                    {"MarkPieceCopyInNewPoolSlot", PieceCopyInNewPoolSlot},
                                                    {"MarkPieceGroundFit", PieceGroundFit},
                                                    {"MarkPieceWorldMatrices", PieceWorldMatrices}};
    for (const auto& [name, piece] : pieces)
        benchmark::RegisterBenchmark(name, piece)->Unit(benchmark::kNanosecond);
    return hvn::bench::RunPairs(argc, argv);
}
