// Scene objects drawing into a view's render lists: a placed object's model filed by pass and
// bucket at its node's place, and the particle batches hung on posed models kept once each.

#include "core/HeapShared.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/SceneryDefinition.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/ParticleBatch.h"
#include "renderer/items/ModelPartDraws.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/items/RenderListsDrawTarget.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "scene/ItemFlagMap.h"
#include "scene/PlacedObject.h"
#include "scene/SceneNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

class RenderListsDrawTargetIdlePass final : public RenderPass {
public:
    explicit RenderListsDrawTargetIdlePass(uint32_t id) : RenderPass(id) {}
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

// A camera at the origin looking along +z, 90 degrees wide, with passes 3, 4 and 9.
struct ViewFixture {
    ViewFixture()
    {
        Matrix44 identity;
        Matrix44 projection;
        std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
        const float n = 1.0f;
        const float f = 100000.0f;
        projection.m[0] = 1.0f;
        projection.m[5] = 1.0f;
        projection.m[10] = (f + n) / (f - n);
        projection.m[11] = 1.0f;
        projection.m[14] = -2.0f * f * n / (f - n);
        CameraMatrices::Set(view.camera, identity, projection);
        Frustum::FromMatrices(view.frustum, identity, projection);
        for (uint32_t id : {3u, 4u, 9u}) {
            passes.push_back(std::make_unique<RenderListsDrawTargetIdlePass>(id));
            view.AddPass(passes.back().get());
        }
    }
    std::vector<std::unique_ptr<RenderListsDrawTargetIdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    ModelSubmitSettings settings;
    ShaderEffectSet effects;
};

// A finalised model of one see-through quad batch two units across around the model's origin.
SharedPtr<Model> QuadModel()
{
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->quadParts.PushBack(QuadBatchPartPool::Create(model.Get(), 1));
    QuadBatchPart& quad = *model->quadParts[0];
    quad.renderData.alphaMode = AlphaMode::Blend;
    quad.geometry->bounds.min = Vector4f {-1.0f, -1.0f, -1.0f, 0.0f};
    quad.geometry->bounds.max = Vector4f {1.0f, 1.0f, 1.0f, 0.0f};
    quad.renderData.passMask = 1u << 4;
    model->state = ModelState::Finalised;
    return model;
}

TEST(RenderListsDrawTarget, PlacedObjectModelIsFiledAtItsNode)
{
    ViewFixture fixture;
    RenderListsDrawTarget target(fixture.lists, fixture.settings, fixture.view, fixture.effects);

    SceneNode* node = AllocateSceneNode();
    SharedPtr<PlacedObject> object =
        PlacedObject::Create(node, SceneRef(), 0, 1, PlacedObject::Values {}, {}, {}, true);
    node->owner = object.Get();
    object->SetBaseDefinition(MakeDefinition<SceneryDefinition>(nullptr, 1));
    object->mainModel.Assign(QuadModel());
    node->SetLocalPosition(Vector3f {0.0f, 0.0f, 500.0f});
    object->Update(nullptr, 1, Matrix44 {});

    object->SubmitToView(ObjectViewInfo {}, target);
    ASSERT_EQ(fixture.lists.Bucket(4, 2).entries.size(), 1u) << "see-through quads file into bucket 2 of pass 4";
    EXPECT_FLOAT_EQ(fixture.lists.Bucket(4, 2).entries[0].item->viewDepth, 500.0f)
        << "the item stands where the node put the model";

    // A view the object is culled from files nothing more.
    object->mainModel.GetModel()->state = ModelState::AtlasMaterialBuilt;
    object->SubmitToView(ObjectViewInfo {}, target);
    EXPECT_EQ(fixture.lists.Bucket(4, 2).entries.size(), 1u);
    fixture.lists.ReleaseAll();
}

TEST(RenderListsDrawTarget, AttachedBatchesAreKeptOnceInOrder)
{
    ViewFixture fixture;
    RenderListsDrawTarget target(fixture.lists, fixture.settings, fixture.view, fixture.effects);
    ParticleDefinitionSet definitions;
    ParticleBatch first(definitions);
    ParticleBatch second(definitions);
    EXPECT_EQ(target.DrawAttached(first), 0);
    EXPECT_EQ(target.DrawAttached(second), 0);
    EXPECT_EQ(target.DrawAttached(first), 0);
    ASSERT_EQ(target.AttachedBatches().size(), 2u);
    EXPECT_EQ(target.AttachedBatches()[0], &first);
    EXPECT_EQ(target.AttachedBatches()[1], &second);
    target.Clear();
    EXPECT_TRUE(target.AttachedBatches().empty());
}

// An object group's model drawn with its item filter: every item filed for the model, mesh and
// quad alike, carries the filter's entries (flags hide an item, extra flags put it in a highlight
// group) as they were when it was filed; a model drawn without a filter carries none.
TEST(RenderListsDrawTarget, GroupItemFilterReachesEveryItemFiledForTheModel)
{
    ViewFixture fixture;
    RenderListsDrawTarget target(fixture.lists, fixture.settings, fixture.view, fixture.effects);
    SharedPtr<Model> model = QuadModel();
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshPart& meshPart = *model->meshParts[0];
    meshPart.geometry->bounds.min = Vector4f {-50.0f, -50.0f, 450.0f, 0.0f};
    meshPart.geometry->bounds.max = Vector4f {50.0f, 50.0f, 550.0f, 0.0f};
    meshPart.geometry->indexListCount = 5;
    model->BuildPartEffectSets();
    model->state = ModelState::Finalised;

    // What every item of the lists carries: (mesh items, quad items, filters seen).
    struct Seen {
        size_t mesh = 0;
        size_t quad = 0;
        std::vector<HiddenGroupList> filters;
    };
    auto collect = [&fixture] {
        Seen seen;
        for (uint32_t pass = 0; pass < RenderItemLists::kPassRows; ++pass) {
            for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket) {
                for (const auto& entry : fixture.lists.Bucket(pass, bucket).entries) {
                    if (const auto* mesh = dynamic_cast<const MeshPartRenderItem*>(entry.item)) {
                        ++seen.mesh;
                        seen.filters.push_back(mesh->hiddenGroups);
                    } else if (const auto* quad = dynamic_cast<const QuadBatchRenderItem*>(entry.item)) {
                        ++seen.quad;
                        seen.filters.push_back(quad->hiddenGroups);
                    }
                }
            }
        }
        return seen;
    };

    ItemFlagMap filter;
    filter.FindOrInsert(7).flags = 0x02;
    filter.FindOrInsert(3).extraFlags = 0x01;
    target.DrawModelItems(*model, &filter);
    // The map changes for the next view; the items filed already keep what this view decided.
    ASSERT_TRUE(filter.ClearFlags(7, 0x02));
    Seen seen = collect();
    EXPECT_GT(seen.mesh, 0u);
    EXPECT_GT(seen.quad, 0u);
    for (const HiddenGroupList& groups : seen.filters) {
        ASSERT_TRUE(groups.has_value());
        ASSERT_EQ(groups->size(), 2u);
        EXPECT_EQ((*groups)[0].groupId, 3);
        EXPECT_EQ((*groups)[0].hidden, 0);
        EXPECT_EQ((*groups)[0].flags, 0x01);
        EXPECT_EQ((*groups)[1].groupId, 7);
        EXPECT_EQ((*groups)[1].hidden, 0x02);
        EXPECT_EQ((*groups)[1].flags, 0);
        EXPECT_TRUE(GroupSkipped(*groups, 7, 0)) << "item 7 is left out";
        EXPECT_FALSE(GroupSkipped(*groups, 3, 0));
    }
    fixture.lists.ReleaseAll();

    target.DrawModel(*model);
    target.DrawModelItems(*model, nullptr);
    seen = collect();
    EXPECT_GT(seen.mesh + seen.quad, 0u);
    for (const HiddenGroupList& groups : seen.filters)
        EXPECT_FALSE(groups.has_value()) << "no filter: every item draws";
    fixture.lists.ReleaseAll();
    target.Clear();
}

} // namespace
} // namespace hvn
