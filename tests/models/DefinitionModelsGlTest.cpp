// The definition model requesters that build to level 4 (finalised, so a GL context is current):
// a first call Pending and a later one Ready, one build per key, transformable variants, missing
// groups, refused pushes, and the direct road giving what the queued road gives.

#include "MemoryModelFiles.h"
#include "WorldModels.h"
#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TransformableDefinition.h"
#include "gl/MainContextFixture.h"
#include "models/Model.h"
#include "models/requests/DefinitionModels.h"
#include "textures/MaterialRecord.h"

#include <gtest/gtest.h>

#include <map>

namespace hvn::test {
namespace {

// Gives each test a request queue, in-memory model files and four separate sets of front-end
// members, so caches start empty and one definition type's models do not mix with another's.
// Groups 10 and 11 hold real files, 12 answers Pending, and an id that is not added, such as 99,
// is missing.
class DefinitionModelsGl : public MainContextFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up first because the models built here are finalised and need its
        // GL context.
        MainContextFixture::SetUp();
        SetModelRenderingEnabled(true);
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        // A fatal failure in SetUp makes the test framework skip the test body, so tests may use
        // the queue without checking it.
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        renderer.materials = &materials;
        // The context stores a raw queue pointer, so it can be filled only after the queue exists,
        // and it must not be used once the queue is reset.
        context = {&renderer, queue.get(), &files};
        files.Add(10, ReadModelFile("cube.bin"));
        files.Add(11, ReadModelFile("arm.bin"));
        files.Add(12, {}, ArchiveStatus::Pending);
        simpleTypes = MakeFrontEndMembers(29);
        transformableTypes = MakeFrontEndMembers(9);
        itemTypes = MakeFrontEndMembers(10);
        directTypes = MakeFrontEndMembers(13);
    }
    void TearDown() override
    {
        // Cached models and the queue are dropped while the base fixture is still up, the reverse
        // of the order in SetUp.
        simpleTypes.ClearResources();
        transformableTypes.ClearResources();
        itemTypes.ClearResources();
        directTypes.ClearResources();
        queue.reset();
        MainContextFixture::TearDown();
    }

    void RunQueue()
    {
        // The limit of 1000 updates turns a request that never finishes into a failed assertion
        // below instead of an endless loop.
        for (int i = 0; i < 1000 && queue->Count() != 0; ++i)
            queue->Update();
        // One more update runs on the drained queue, and the count has to be zero after it as
        // well.
        queue->Update();
        ASSERT_EQ(queue->Count(), 0u);
    }

    MaterialTable materials;
    ModelRenderContext renderer;
    MemoryModelFiles files;
    std::unique_ptr<AssetRequestQueue> queue;
    ModelRequestContext context;
    FrontEndMembers simpleTypes;
    FrontEndMembers transformableTypes;
    FrontEndMembers itemTypes;
    FrontEndMembers directTypes;
};

// Follows one key through its stages: the first request queues a build, a repeat while it is in
// flight adds nothing, and requests after the build share the cached model.
TEST_F(DefinitionModelsGl, SimpleModelIsBuiltOnceAndThenServedFromTheCache)
{
    SimpleModelDefinition definition(nullptr, 42);
    definition.modelId = 10;
    ResourceSet& set = simpleTypes.resources[0];
    AssetHandle first;
    AssetHandle second;
    // Even while Pending, the first caller's handle already holds the model that the build will
    // fill.
    EXPECT_EQ(DefinitionModels::RequestSimpleModel(definition, set, context, first), ArchiveStatus::Pending);
    EXPECT_EQ(DefinitionModels::RequestSimpleModel(definition, set, context, second), ArchiveStatus::Pending);
    EXPECT_EQ(queue->Count(), 1u); // the second caller queued nothing
    // A caller that finds the key in flight gets an empty handle and has to ask again later to
    // receive the model.
    EXPECT_FALSE(second.HoldsAnything());
    EXPECT_EQ(set.inFlight.Size(), 1u);
    ASSERT_TRUE(first.GetModel());
    EXPECT_TRUE(first.GetModel()->meshParts.IsEmpty()); // not filled yet
    RunQueue();
    EXPECT_EQ(DefinitionModels::RequestSimpleModel(definition, set, context, second), ArchiveStatus::Ready);
    ASSERT_TRUE(second.GetModel());
    EXPECT_EQ(second.GetModel()->state, ModelState::Finalised);
    EXPECT_FALSE(second.GetModel()->meshParts.IsEmpty());
    // A finished build leaves the in-flight list and is held by the cache instead.
    EXPECT_EQ(set.inFlight.Size(), 0u);
    EXPECT_EQ(set.cache->Size(), 1u);
    // The first caller's handle filled in place: the same model.
    EXPECT_EQ(DefinitionModels::RequestSimpleModel(definition, set, context, first), ArchiveStatus::Ready);
    EXPECT_EQ(first.GetModel().Get(), second.GetModel().Get());
    EXPECT_EQ(queue->Count(), 0u);
}

// The same absent group gives different answers: the simple requester reports NotFound, while the
// transformable one reports Pending. None of the requests here reaches the queue.
TEST_F(DefinitionModelsGl, MissingGroupsAnswerNotFoundOrPendingByRequester)
{
    SimpleModelDefinition missing(nullptr, 1);
    missing.modelId = 99;
    AssetHandle handle;
    EXPECT_EQ(DefinitionModels::RequestSimpleModel(missing, simpleTypes.resources[0], context, handle),
              ArchiveStatus::NotFound);
    // Group 12 exists but has not arrived, so the answer is Pending with nothing queued; the
    // caller has to repeat the request.
    SimpleModelDefinition coming(nullptr, 2);
    coming.modelId = 12;
    EXPECT_EQ(DefinitionModels::RequestSimpleModel(coming, simpleTypes.resources[0], context, handle),
              ArchiveStatus::Pending);
    TransformableDefinition transformable(nullptr, 3);
    transformable.modelList1.PushBack(10);
    // One of the two groups is present, yet the missing one holds back the whole model.
    transformable.modelList1.PushBack(99);
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(transformable, transformableTypes.resources[0], context,
                                                          handle, nullptr),
              ArchiveStatus::Pending);
    // With no model ids there is nothing to build, so the answer is Ready with an empty handle.
    // Callers cannot take Ready as proof that a model exists.
    TransformableDefinition empty(nullptr, 4);
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(empty, transformableTypes.resources[0], context, handle,
                                                          nullptr),
              ArchiveStatus::Ready);
    EXPECT_FALSE(handle.HoldsAnything());
    EXPECT_EQ(queue->Count(), 0u);
}

// The cache key joins the definition id with the variant number shifted up by 16 bits. For id 300,
// variant 1 gives 65836 and variant 2 gives 131372.
TEST_F(DefinitionModelsGl, TransformableVariantsAreCachedUnderTheirOwnKeys)
{
    TransformableDefinition definition(nullptr, 300);
    definition.modelList1.PushBack(10);
    definition.modelList1.PushBack(11);
    ResourceSet& set = transformableTypes.resources[0];
    TransformVariant one;
    one.number = 1;
    TransformVariant two;
    two.number = 2;
    // A variant with its own model ids uses them in place of the definition's list. Variant 2 is
    // therefore built from 11 alone, while variant 1 has none and falls back to 10 and 11.
    two.modelIds.PushBack(11);
    AssetHandle a;
    AssetHandle b;
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(definition, set, context, a, &one), ArchiveStatus::Pending);
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(definition, set, context, b, &two), ArchiveStatus::Pending);
    // The keys differ, so neither request is taken for a repeat of the other.
    EXPECT_EQ(queue->Count(), 2u);
    RunQueue();
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(definition, set, context, a, &one), ArchiveStatus::Ready);
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(definition, set, context, b, &two), ArchiveStatus::Ready);
    const SharedPtr<Model> first = ModelLruCache::Find(set, 300u | 1u << 16);
    const SharedPtr<Model> second = ModelLruCache::Find(set, 300u | 2u << 16);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first.Get(), a.GetModel().Get());
    EXPECT_EQ(second.Get(), b.GetModel().Get());
    EXPECT_EQ(first->sourceIds.Size(), 2u);
    ASSERT_EQ(second->sourceIds.Size(), 1u);
    EXPECT_EQ(second->sourceIds[0], 11u);
    // The bare definition id is not a key here, because both requests named a variant.
    EXPECT_FALSE(ModelLruCache::Find(set, 300));
}

// A definition with a variant table needs a resolver to choose the definition to build. Without
// one the request stays Pending and nothing is queued.
TEST_F(DefinitionModelsGl, AResolverPicksTheDefinitionOfATransformTable)
{
    TransformableDefinition table(nullptr, 5);
    table.variantTable.PushBack(6);
    TransformableDefinition chosen(nullptr, 6);
    chosen.modelList1.PushBack(10);
    ResourceSet& set = transformableTypes.resources[0];
    AssetHandle handle;
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(table, set, context, handle, nullptr), ArchiveStatus::Pending);
    EXPECT_EQ(queue->Count(), 0u);
    // The resolver returns a pointer to a local captured by reference, so that local has to
    // outlive the requests.
    const DefinitionModels::TransformResolver resolve = [&](const TransformableDefinition&) { return &chosen; };
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(table, set, context, handle, nullptr, resolve),
              ArchiveStatus::Pending);
    RunQueue();
    EXPECT_EQ(DefinitionModels::RequestTransformableModel(table, set, context, handle, nullptr, resolve),
              ArchiveStatus::Ready);
    // The model is stored under the chosen definition's id, 6, and not under the table's id, 5.
    EXPECT_TRUE(ModelLruCache::Find(set, 6));
}

TEST_F(DefinitionModelsGl, EachCacheEvictsItsLeastRecentModel)
{
    // The simple type keeps four models.
    ResourceSet& set = simpleTypes.resources[0];
    std::vector<std::unique_ptr<SimpleModelDefinition>> definitions;
    for (int32_t id = 0; id < 5; ++id) {
        definitions.push_back(std::make_unique<SimpleModelDefinition>(nullptr, id));
        // All five definitions share one model group, but the cache goes by definition id, so they
        // still take five separate entries.
        definitions.back()->modelId = 10;
    }
    for (auto& owned : definitions) {
        SimpleModelDefinition& definition = *owned;
        AssetHandle handle;
        ASSERT_EQ(DefinitionModels::RequestSimpleModel(definition, set, context, handle), ArchiveStatus::Pending);
        // Finishing one build before starting the next makes the models enter the cache in id
        // order.
        RunQueue();
        ASSERT_EQ(DefinitionModels::RequestSimpleModel(definition, set, context, handle), ArchiveStatus::Ready);
        // At this point 0, 1, 2 and 3 fill the cache. Find counts as a use, so building 4 next
        // pushes out 1 and keeps 0.
        if (definition.Id() == 3)
            (void)ModelLruCache::Find(set, 0); // 0 is used again: 1 is now the oldest
    }
    EXPECT_EQ(set.cache->Size(), 4u);
    EXPECT_TRUE(ModelLruCache::Find(set, 0));
    EXPECT_FALSE(ModelLruCache::Find(set, 1));
    EXPECT_TRUE(ModelLruCache::Find(set, 4));
}

TEST_F(DefinitionModelsGl, ItemModelsUseTheOwnersCacheWhenGiven)
{
    ItemDefinition definition(nullptr, 77);
    definition.modelId = 10;
    definition.scaleSet = true;
    definition.scale = {2.0f, 2.0f, 2.0f};
    ResourceSet own;
    // The owner's set does not come from the front-end members, so the test has to give it a cache
    // itself.
    own.cache = std::make_unique<FixedResourceCache<4>>(4);
    ItemModelOwner owner;
    owner.resources = &own;
    AssetHandle handle;
    ASSERT_EQ(DefinitionModels::RequestItemModel(definition, itemTypes.resources[0], context, handle, &owner),
              ArchiveStatus::Pending);
    // The in-flight record goes to the owner's set too, so a repeated request has to name the same
    // owner to find it.
    EXPECT_EQ(own.inFlight.Size(), 1u);
    EXPECT_EQ(itemTypes.resources[0].inFlight.Size(), 0u);
    // The build input is read before the queue runs. It carries the definition's scale, and a
    // lightness factor of 64 although this test sets none.
    EXPECT_EQ(handle.Request()->BuildInput()->scale[1], 2.0f);
    EXPECT_EQ(handle.Request()->BuildInput()->lightnessFactor, 64);
    RunQueue();
    EXPECT_EQ(DefinitionModels::RequestItemModel(definition, itemTypes.resources[0], context, handle, &owner),
              ArchiveStatus::Ready);
    EXPECT_TRUE(ModelLruCache::Find(own, 77));
    EXPECT_FALSE(ModelLruCache::Find(itemTypes.resources[0], 77));
}

// The direct call returns a finished model at once, without the queue, and is the yardstick for
// the queued build of the same group.
TEST_F(DefinitionModelsGl, DirectAndQueuedRoadsGiveTheSameModel)
{
    DirectModelDefinition direct(nullptr, 9);
    direct.modelId = 11;
    // Starting from NotFound shows that the call itself writes Ready.
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<Model> built = DefinitionModels::GetDirectModel(direct, directTypes.resources[0], context, status);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(built);
    // Both definitions have id 9, but they use different resource sets, so this request cannot be
    // answered with the model built above.
    SimpleModelDefinition simple(nullptr, 9);
    simple.modelId = 11;
    AssetHandle handle;
    ASSERT_EQ(DefinitionModels::RequestSimpleModel(simple, simpleTypes.resources[0], context, handle),
              ArchiveStatus::Pending);
    RunQueue();
    ASSERT_EQ(DefinitionModels::RequestSimpleModel(simple, simpleTypes.resources[0], context, handle),
              ArchiveStatus::Ready);
    const Model& queued = *handle.GetModel();
    EXPECT_EQ(built->state, queued.state);
    ASSERT_EQ(built->meshParts.Size(), queued.meshParts.Size());
    for (size_t i = 0; i < queued.meshParts.Size(); ++i) {
        // Only array sizes are compared, part by part; the bounds further down are the check on
        // actual coordinates.
        EXPECT_EQ(built->meshParts[i]->geometry->packedPositions.Size(),
                  queued.meshParts[i]->geometry->packedPositions.Size()) << "part " << i;
        EXPECT_EQ(built->meshParts[i]->geometry->indexLists[0].Size(), queued.meshParts[i]->geometry->indexLists[0].Size())
            << "part " << i;
    }
    EXPECT_EQ(built->quadParts.Size(), queued.quadParts.Size());
    EXPECT_FLOAT_EQ(built->bounds.min.x, queued.bounds.min.x);
    EXPECT_FLOAT_EQ(built->bounds.max.y, queued.bounds.max.y);
    EXPECT_FLOAT_EQ(built->bounds.max.z, queued.bounds.max.z);
    // A second call is served from the cache.
    status = ArchiveStatus::NotFound;
    EXPECT_EQ(DefinitionModels::GetDirectModel(direct, directTypes.resources[0], context, status).Get(), built.Get());
    EXPECT_EQ(status, ArchiveStatus::Ready);
}

TEST_F(DefinitionModelsGl, DirectRoadWaitsForItsFile)
{
    DirectModelDefinition direct(nullptr, 9);
    direct.modelId = 12;
    ArchiveStatus status = ArchiveStatus::NotFound;
    EXPECT_FALSE(DefinitionModels::GetDirectModel(direct, directTypes.resources[0], context, status));
    EXPECT_EQ(status, ArchiveStatus::Pending);
    // Nothing is cached for a file still on its way, so a later call can try again.
    EXPECT_EQ(directTypes.resources[0].cache->Size(), 0u);
    SetModelRenderingEnabled(false);
    status = ArchiveStatus::NotFound;
    // Group 10 is available, so the null result below comes from the rendering switch alone.
    direct.modelId = 10;
    EXPECT_FALSE(DefinitionModels::GetDirectModel(direct, directTypes.resources[0], context, status));
    EXPECT_EQ(status, ArchiveStatus::NotFound); // untouched
    // The checks above are non-fatal, so a failed one still lets the switch be turned back on.
    SetModelRenderingEnabled(true);
}

} // namespace
} // namespace hvn::test
