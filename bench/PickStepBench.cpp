// The pick pass's test step over 1,000 item objects of one group whose model holds 500 triangles,
// with a pick point inside every part's screen rectangle but in no triangle, so that every
// triangle of every item is tested (the step projects the shared model's vertices once per run):
// nanoseconds per triangle, beside a plain loop of the three edge functions over the same
// projected points.
#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/ModelPick.h"
#include "models/ModelPools.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/pick/PickSteps.h"

#include "BenchRatio.h"

#include <cmath>
#include <vector>

namespace {

using namespace hvn;

constexpr size_t kItems = 1000;
// Each triangle takes three new vertices, numbered by 16-bit indices, so the highest index here is
// 1,499 and 21,845 triangles is the most that uint16_t can number.
constexpr uint16_t kTriangles = 500;

// Small triangles on a ring around the screen centre: the centre lies inside the model's
// rectangle but in none of them.
SharedPtr<Model> RingModel()
{
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->state = ModelState::Finalised;
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshGeometry& geometry = *model->meshParts[0]->geometry;
    for (uint16_t t = 0; t < kTriangles; ++t) {
        // The corners start on a circle of radius 0.7 and reach at most 0.02 further along x and
        // y, so no triangle comes near the origin.
        const float angle = 6.2831853f * float(t) / float(kTriangles);
        const float x = 0.7f * std::cos(angle);
        const float y = 0.7f * std::sin(angle);
        for (auto [dx, dy] : {std::pair {0.0f, 0.0f}, {0.02f, 0.0f}, {0.0f, 0.02f}})
            geometry.positions.PushBack(VertexPosition {x + dx, y + dy, 0.0f, 0, 0, {0, 0}});
        // Vertices are not shared between neighbours, so triangle t owns t * 3 to t * 3 + 2;
        // triangle 2 uses 6, 7 and 8.
        for (uint16_t k = 0; k < 3; ++k)
            geometry.indexLists[0].PushBack(uint16_t(t * 3 + k));
    }
    return model;
}

void Ours(benchmark::State& state)
{
    (void)SceneNodePools::Acquire();
    {
        // This inner block destroys the manager, entities and step before the node pools are
        // released below it.
        SceneManager manager {SceneManager::Services {}};
        const SceneRef& scene = manager.CreateScene({}, 0, 0, 2, 2);
        std::vector<GroupItem> items(kItems);
        for (size_t i = 0; i < kItems; ++i) {
            items[i].itemId = int32_t(i);
            items[i].hasTransform = 1;
        }
        SceneNode* node = AllocateSceneNode();
        scene->Root()->AddChild(*node);
        // All items get the one model built here, and the item vector is moved in, so the entities
        // are gathered from the group afterwards.
        SharedPtr<ObjectGroupEntity> group = ObjectGroupEntity::Create(node, scene, 1, 0, RingModel(), std::move(items));
        node->owner = group.Get();
        std::vector<SharedPtr<SceneEntity>> entities;
        for (GroupItem& item : group->items)
            entities.push_back(SharedPtr<SceneEntity>(item.itemObject));
        // One range spans all the entities and pairs with the single hit list, so one direct call
        // of the step does the whole pass.
        const std::vector<WorkRange> ranges = {WorkRange {0, entities.size()}};
        std::vector<PickEntityList> hits(1);
        PickTestStep step;
        step.ranges = ranges;
        step.hits = hits;
        step.pointEntities = entities;
        // On this 1000 by 1000 screen the point (500, 500) is the model's origin, matching the
        // mapping 500 * (v + 1) that Plain applies.
        step.screen = {0.0f, 0.0f, 1000.0f, 1000.0f};
        step.pointX = 500.0f;
        step.pointY = 500.0f;
        for (auto _ : state) {
            step();
            benchmark::DoNotOptimize(hits[0].Size());
        }
        // The counter is the elapsed seconds divided by iterations times 500,000 triangles: an
        // iteration of 1 ms gives 2e-9, which is 2 ns per triangle.
        state.counters["ns_per_triangle"] = benchmark::Counter(double(kItems) * kTriangles,
                                                               benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
        // The group reference is dropped first, then the node, and the scenes are reset last.
        group = {};
        SceneNode::Release(node);
        manager.ResetScenes();
    }
    SceneNodePools::Release();
}

void Plain(benchmark::State& state)
{
    SharedPtr<Model> model = RingModel();
    const MeshGeometry& geometry = *model->meshParts[0]->geometry;
    std::vector<float> xs;
    std::vector<float> ys;
    for (const VertexPosition& v : geometry.positions) {
        // Projection happens before the timed loop, so Plain measures index reads and edge tests
        // alone. A vertex at x = 0.7 lands on 850.
        xs.push_back(500.0f * (v.x + 1.0f));
        ys.push_back(500.0f * (v.y + 1.0f));
    }
    const float px = 500.0f;
    const float py = 500.0f;
    for (auto _ : state) {
        size_t inside = 0;
        for (size_t item = 0; item < kItems; ++item) {
            // The bound i + 2 keeps the three reads inside the list even if its length were not a
            // multiple of three.
            for (size_t i = 0; i + 2 < geometry.indexLists[0].Size(); i += 3) {
                const uint16_t a = geometry.indexLists[0][i];
                const uint16_t b = geometry.indexLists[0][i + 1];
                const uint16_t c = geometry.indexLists[0][i + 2];
                const float e1 = (py - ys[b]) * (xs[b] - xs[a]) - (px - xs[b]) * (ys[b] - ys[a]);
                const float e2 = (py - ys[c]) * (xs[c] - xs[b]) - (px - xs[c]) * (ys[c] - ys[b]);
                const float e3 = (py - ys[a]) * (xs[a] - xs[c]) - (ys[a] - ys[c]) * (px - xs[a]);
                // Equal signs accept either winding, and a zero counts as outside. Triangle 0 has
                // corners (850, 500), (860, 500) and (850, 510), which gives e1 = 0, e2 = 3600 and
                // e3 = -3500, so it adds nothing.
                inside += size_t((e1 > 0 && e2 > 0 && e3 > 0) || (e1 < 0 && e2 < 0 && e3 < 0));
            }
            // Publishing the count after each item keeps the compiler from folding the identical
            // passes over one model into a single pass.
            benchmark::DoNotOptimize(inside);
        }
    }
    state.counters["ns_per_triangle"] = benchmark::Counter(double(kItems) * kTriangles,
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("PickTestStep1000x500", Ours, Plain);
    return hvn::bench::RunPairs(argc, argv);
}
