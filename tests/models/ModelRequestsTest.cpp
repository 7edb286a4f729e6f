// Model requests and their containers without a GL context: the sorted pending list, handles,
// cancelling, the placed-scenery road (built to level 3 on the main thread), the shape and
// rotation tables, the atlas fit estimate and packing simulation, and slot-assembled model sets.

#include "MemoryModelFiles.h"
#include "WorldModels.h"
#include "assets/AssetPoolSizes.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/KeyedRefVector.h"
#include "core/ReportHook.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "models/Model.h"
#include "models/build/ModelBuildJob.h"
#include "models/requests/DefinitionModels.h"
#include "models/requests/ModelResourceSet.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureAtlas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace hvn::test {
namespace {

// Drives the request side of model building through small in-memory setups and checks statuses,
// stored state and reference counts after each step. A request is made from byte data and an empty
// pooled model, pushed to a queue, moved on by Update, and then picked up by a handle or dropped
// by a cancel. The fixture's queue has no worker threads, so its builds run inside Update on the
// test thread, while the last test repeats the work with workers. The model rendering switch is
// shared by the whole process, so the tests that depend on it set it first. Many checks compare
// use counts, because a stray reference would keep a pooled model from being reused.
struct Counted : DerivedResource {};

TEST(KeyedRefVector, InsertsInKeyOrderGrowingByDoubling)
{
    KeyedRefVector<Counted> list;
    std::vector<size_t> capacities;
    // The keys arrive out of order on purpose: 1 goes in front of 5, 3 between the two, 9 at the
    // end, and 7 in front of 9.
    for (uint64_t key : {5u, 1u, 3u, 9u, 7u}) {
        EXPECT_TRUE(list.Insert(key, MakeHeapShared<Counted>()).second);
        capacities.push_back(list.Capacity());
    }
    // Capacity after each of the five inserts: it doubles when the list is full, so the third
    // insert goes from 2 to 4, the fourth still fits, and the fifth goes from 4 to 8.
    EXPECT_EQ(capacities, (std::vector<size_t> {1, 2, 4, 4, 8}));
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < list.Size(); ++i)
        keys.push_back(list[i].key);
    EXPECT_EQ(keys, (std::vector<uint64_t> {1, 3, 5, 7, 9}));
    // Unsigned order: the top bit sorts last.
    EXPECT_EQ(list.Insert(uint64_t(1) << 63, MakeHeapShared<Counted>()).first, 5u);
}

TEST(KeyedRefVector, AnExistingKeyKeepsItsEntryAndReleasesTheOffer)
{
    KeyedRefVector<Counted> list;
    SharedPtr<Counted> first = MakeHeapShared<Counted>();
    SharedPtr<Counted> second = MakeHeapShared<Counted>();
    ASSERT_TRUE(list.Insert(4, first).second);
    // The key decides, not the object: the second insert answers the position of the entry already
    // there and false, so a caller has to go on with list[position] and not with what it offered.
    const auto [position, inserted] = list.Insert(4, second);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_EQ(list[0].reference.Get(), first.Get());
    EXPECT_EQ(second.UseCount(), 1); // the list kept no reference to the offer
    // One count is the local pointer's and the other the list's.
    EXPECT_EQ(first.UseCount(), 2);
}

TEST(DefinitionModelTables, SceneryShapesNormalise)
{
    // Pairs of a shape and what it becomes. 6 and 8 fall to 4, 11 falls to 10 while 22 stays, and
    // 23 and 24 become 2 and 4. The request tests below lean on this: they ask for 23, 11 or 6 and
    // expect the list stored under 2, 10 or 4.
    const std::vector<std::pair<int, int>> cases = {{0, 0}, {2, 2}, {3, 3}, {4, 4}, {6, 4}, {8, 4}, {9, 9},
                                                    {10, 10}, {11, 10}, {22, 22}, {23, 2}, {24, 4}};
    for (const auto& [shape, expected] : cases)
        EXPECT_EQ(DefinitionModels::NormaliseSceneryShape(uint8_t(shape)), expected) << "shape " << shape;
}

TEST(DefinitionModelTables, RotationTurnsTheOffset)
{
    const float in[3] {1.0f, 2.0f, 3.0f};
    // One step of rotation takes (x, z) to (-z, x) and leaves y alone: (1, 3) becomes (-3, 1),
    // then (-1, -3), then (3, -1). These are swaps and sign changes, so the floats can be compared
    // exactly.
    const float expected[4][3] {{1, 2, 3}, {-3, 2, 1}, {-1, 2, -3}, {3, 2, -1}};
    for (uint8_t r = 0; r < 4; ++r) {
        float out[3];
        DefinitionModels::TurnOffset(r, in, out);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out[k], expected[r][k]) << "rotation " << int(r) << " axis " << k;
    }
    // The rotation sits above the low 16 bits: 2 x 65536 + 300 = 131372. The same id in another
    // rotation therefore gets a key of its own.
    EXPECT_EQ(DefinitionModels::TransformableKey(300, 2), (uint64_t(2) << 16) | 300u);
}

std::vector<AtlasMaterialRequest> Requests(int32_t count, int32_t size)
{
    // Materials with no texture in common, so nothing can be shared between them and the space
    // needed grows with the count. Just the first texture slot is used; the others carry id -1 and
    // size 0.
    std::vector<AtlasMaterialRequest> list;
    for (int32_t i = 0; i < count; ++i) {
        AtlasMaterialRequest request;
        request.materialId = 1000 + i;
        request.textureIds = {5000 + i, -1, -1};
        request.textureSizes = {size, 0, 0};
        list.push_back(request);
    }
    return list;
}

TEST(AtlasFitEstimate, PresetTwoHoldsFortyFiveLargestTextures)
{
    TextureAtlas atlas(nullptr, -1, AtlasConfig::Preset(2), AtlasKind::Rgba, false);
    // 256 x 16 / (512 + 64) = 7 per side: n = 3 + 45 < 49.
    EXPECT_TRUE(EstimateAtlasFit(atlas, Requests(45, 512)));
    // One more texture gives 3 + 46 = 49, which is no longer below 7 x 7, so the limit itself
    // counts as too full.
    EXPECT_FALSE(EstimateAtlasFit(atlas, Requests(46, 512)));
    // The reserved edge takes a column: 255 x 16 / 576 = 7 still.
    EXPECT_TRUE(EstimateAtlasFit(atlas, Requests(45, 512), true));
    // An empty list fits.
    EXPECT_TRUE(EstimateAtlasFit(atlas, {}));
}

TEST(AtlasPacking, KnownMaterialsPlaceNothingAndAFullAtlasEmpties)
{
    TextureAtlas atlas(nullptr, -1, AtlasConfig::Preset(2), AtlasKind::Rgba, false);
    const std::vector<AtlasMaterialRequest> three = Requests(3, 256);
    ASSERT_TRUE(atlas.AddMaterialsForPacking(three));
    EXPECT_EQ(atlas.SettingsSlotCount(), 3);
    EXPECT_EQ(atlas.SlotCount(), 3u);
    // The same three ids again: they are recognised, the call succeeds and both slot counts stay
    // at 3.
    ASSERT_TRUE(atlas.AddMaterialsForPacking(three));
    EXPECT_EQ(atlas.SettingsSlotCount(), 3);
    EXPECT_EQ(atlas.SlotCount(), 3u);
    // A 256-texel texture takes 16 cells and a border of 2 on each side: 12 regions a side, so
    // 300 do not fit.
    EXPECT_FALSE(atlas.AddMaterialsForPacking(Requests(300, 256)));
    // 12 x 12 = 144 regions cannot take 300 textures. The failed call clears the whole atlas,
    // including the three materials placed earlier, so a caller must add those again.
    EXPECT_EQ(atlas.SettingsSlotCount(), 0);
    EXPECT_EQ(atlas.SlotCount(), 0u);
    EXPECT_EQ(atlas.MaterialCount(), 0u);
    EXPECT_TRUE(atlas.AddMaterialsForPacking(three));
    uint16_t code = 1;
    // Material 1002 is the third in the list and gets slot 2. The variable starts at 1 so that a
    // lookup that wrote nothing would be noticed.
    EXPECT_TRUE(atlas.GetSettingsSlotXY(1002, code));
    EXPECT_EQ(code, 2); // slots 0, 1, 2 again
}

// Fixture with a worker-less queue, a renderer and two models in a memory archive. The context
// keeps plain pointers to the renderer, queue and files. Members are destroyed in reverse order,
// so the queue, with any requests still in it, goes before the files, renderer and materials
// declared above it.
class ModelRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An earlier test may have left the process-wide switch off, which would hold every
        // request of this one.
        SetModelRenderingEnabled(true);
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        renderer.materials = &materials;
        context = {&renderer, queue.get(), &files};
        // Ids 10 and 11 exist in the archive; the tests use 99 as an id that does not.
        files.Add(10, ReadModelFile("cube.bin"));
        files.Add(11, ReadModelFile("arm.bin"));
    }
    // Runs after a failed ASSERT in the test body as well, so a test that stopped with rendering
    // off does not hold up the tests after it.
    void TearDown() override { SetModelRenderingEnabled(true); }

    bool UpdateUntilEmpty()
    {
        // The limit of 1000 rounds turns a request that never finishes into a failed test rather
        // than a hang. The answer is read after one further Update, so it describes the queue
        // after that call.
        for (int i = 0; i < 1000 && queue->Count() != 0; ++i)
            queue->Update();
        queue->Update();
        return queue->Count() == 0;
    }

    MaterialTable materials;
    ModelRenderContext renderer;
    MemoryModelFiles files;
    std::unique_ptr<AssetRequestQueue> queue;
    ModelRequestContext context;
};

TEST_F(ModelRequests, ModelRenderingOffHoldsAQueuedRequest)
{
    ByteBufferList data;
    const std::vector<uint8_t> cube = ReadModelFile("cube.bin");
    data.Append(cube.data(), cube.size());
    // Level 3 is the state the build should reach. The byte list is emptied by this call, so a
    // caller that needs the data again has to fill a new list.
    auto request = ModelRequestPool::MakeShared(8192, 3, 1, &renderer, data, MakePooledModel());
    EXPECT_TRUE(data.IsEmpty()); // moved into the build input
    SetModelRenderingEnabled(false);
    queue->Push(request);
    // Updating while rendering is off does not fail or drop the request. It stays Queued, and
    // turning the switch on is enough for the same push to go through below.
    for (int i = 0; i < 5; ++i)
        queue->Update();
    EXPECT_EQ(request->State(), AssetRequestState::Queued);
    SetModelRenderingEnabled(true);
    ASSERT_TRUE(UpdateUntilEmpty());
    EXPECT_EQ(request->Failure(), AssetFailure::None);
    // Level 3: materials built, nothing finalised.
    EXPECT_EQ(request->Target()->state, ModelState::AtlasMaterialBuilt);
}

TEST_F(ModelRequests, AnInactiveRendererHoldsRequestsToo)
{
    // With no active renderer the call answers Pending before it reads the archive or changes the
    // handle, so the caller can simply ask again later.
    renderer.activeCount = 0;
    SceneryDefinition definition(nullptr, 7);
    // The two lists run side by side: the model ids in list i belong to the shape code at index i,
    // so they have to be filled together.
    definition.shapeCodes.PushBack(10);
    definition.modelIdLists.EmplaceBack().PushBack(10);
    AssetHandle handle;
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 10, 0, 0), ArchiveStatus::Pending);
    EXPECT_FALSE(handle.HoldsAnything());
    EXPECT_EQ(files.requests, 0);
}

TEST_F(ModelRequests, CancelReleasesTheOnlyReferenceSafely)
{
    // A refused push leaves the request the input's only holder.
    ByteBufferList data;
    auto request = ModelRequestPool::MakeShared(8192, 3, 1, &renderer, data, MakePooledModel());
    // No build is using the input here, so the cancel can release both the input and the target at
    // once.
    request->Cancel();
    EXPECT_TRUE(request->IsCancelled());
    EXPECT_EQ(request->BuildInput(), nullptr);
    EXPECT_FALSE(request->Target());
    // Processing a cancelled request answers NotFound before it needs the store or the
    // definitions, which is why null will do for both.
    EXPECT_EQ(request->Process(nullptr, nullptr), ArchiveStatus::NotFound);
}

TEST_F(ModelRequests, CancelDuringABuildOnlyMarksTheRequest)
{
    ByteBufferList data;
    SharedPtr<Model> target = MakePooledModel();
    auto request = ModelRequestPool::MakeShared(8192, 3, 1, &renderer, data, target);
    ModelBuildInput* input = request->BuildInput();
    {
        // Holding the input's mutex stands for a build in progress. Cancel runs on the same thread
        // while it is held, so it must not wait for the mutex; it sets the mark and leaves input
        // and target for the build to finish with.
        std::lock_guard busy(input->Mutex());
        request->Cancel();
    }
    EXPECT_TRUE(request->IsCancelled());
    EXPECT_EQ(request->BuildInput(), input);
    EXPECT_EQ(input->target.Get(), target.Get());
    // Its finish drops them instead of completing.
    const SharedPtr<AssetObject> output = ModelBuildResultPool::Create(target);
    (void)request->Finish(output);
    EXPECT_EQ(request->BuildInput(), nullptr);
    EXPECT_FALSE(request->Target());
}

TEST_F(ModelRequests, HandleAdoptsOnlyATargetAtTheRequestLevel)
{
    // Shape 23 is asked for below and normalises to 2, the code stored here.
    SceneryDefinition definition(nullptr, 7);
    definition.shapeCodes.PushBack(2);
    definition.modelIdLists.EmplaceBack().PushBack(10);
    AssetHandle handle;
    ASSERT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 23, 0, 0), ArchiveStatus::Pending);
    const SharedPtr<ModelRequest> request = handle.Request();
    ASSERT_TRUE(request);
    // Asked again while it is under way: Pending, nothing new is queued.
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 23, 0, 0), ArchiveStatus::Pending);
    // The second ask found the handle's own request and did not push another. Without that, a
    // caller asking once a frame would fill the queue.
    EXPECT_EQ(queue->Count(), 1u);
    ASSERT_TRUE(UpdateUntilEmpty());
    // Copied before the first handle looks at the result, so the copy still holds the finished
    // request while the original goes on to hold the model.
    AssetHandle copy = handle;
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 23, 0, 0), ArchiveStatus::Ready);
    ASSERT_TRUE(handle.GetModel());
    EXPECT_EQ(handle.GetModel()->state, ModelState::AtlasMaterialBuilt);
    // Taking the model lets the request go.
    EXPECT_FALSE(handle.Request());
    // The same finished request whose target is not at the level gives no model.
    handle.GetModel()->state = ModelState::MaterialsApplied;
    // Lowering the state of the shared target is enough: the copy checks the target again when
    // asked, finds it below level 3 and drops the request instead of giving out the model.
    EXPECT_FALSE(copy.IsReady());
    EXPECT_FALSE(copy.HoldsAnything());
}

TEST_F(ModelRequests, HandleDropsAResultWhoseTargetWasEmptiedForReuse)
{
    SceneryDefinition definition(nullptr, 7);
    definition.shapeCodes.PushBack(2);
    definition.modelIdLists.EmplaceBack().PushBack(10);
    AssetHandle handle;
    ASSERT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 23, 0, 0), ArchiveStatus::Pending);
    ASSERT_TRUE(UpdateUntilEmpty());
    // The reference is good because the handle's request still owns the target.
    Model& target = *handle.Request()->Target();
    // Emptied and brought to the request's level again by another user before the handle looked.
    target.InitEmpty();
    // The state alone matches the request's level again, so a check of nothing but the state would
    // hand out a model that now belongs to someone else.
    target.state = ModelState::AtlasMaterialBuilt;
    EXPECT_FALSE(handle.IsReady());
    EXPECT_FALSE(handle.HoldsAnything());
}

TEST_F(ModelRequests, SceneryRoadsAnswerNotFoundForMissingShapesAndModels)
{
    SceneryDefinition none(nullptr, 1);
    AssetHandle handle;
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(none, context, handle, 10, 0, 0), ArchiveStatus::NotFound);
    SceneryDefinition definition(nullptr, 2);
    definition.shapeCodes.PushBack(4);
    definition.modelIdLists.EmplaceBack().PushBack(99); // not in the archive
    // Shape 10 is not among the definition's codes, so the search ends at the shape.
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 10, 0, 0), ArchiveStatus::NotFound);
    // Shape 6 becomes 4 and finds its list, but model 99 cannot be fetched. Both failures give the
    // same answer.
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 6, 0, 0), ArchiveStatus::NotFound);
    SceneryDefinition empty(nullptr, 3);
    empty.shapeCodes.PushBack(4);
    empty.modelIdLists.EmplaceBack().PushBack(-1);
    // A list holding just -1 means there is nothing to show: the answer is Ready with an empty
    // handle. Ready therefore does not promise a model, and callers must check the handle.
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(empty, context, handle, 6, 0, 0), ArchiveStatus::Ready);
    EXPECT_FALSE(handle.HoldsAnything());
    EXPECT_EQ(queue->Count(), 0u);
}

TEST_F(ModelRequests, SceneryBuildInputTurnsOffsetAndScale)
{
    SceneryDefinition definition(nullptr, 5);
    definition.shapeCodes.PushBack(10);
    definition.modelIdLists.EmplaceBack().PushBack(10);
    definition.offset = {1.0f, 2.0f, 3.0f};
    definition.scale = {0.5f, 1.0f, 2.0f};
    AssetHandle handle;
    // Shape 11 finds the list stored under 10, and the 1 asks for one step of rotation.
    ASSERT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 11, 1, 0), ArchiveStatus::Pending);
    // Read before the first Update, while the input is still as the request call filled it.
    const ModelBuildInput* input = handle.Request()->BuildInput();
    ASSERT_NE(input, nullptr);
    // One step of rotation turns the offset (1, 2, 3) into (-3, 2, 1).
    EXPECT_EQ(input->resultTranslation[0], -3.0f);
    EXPECT_EQ(input->resultTranslation[1], 2.0f);
    EXPECT_EQ(input->resultTranslation[2], 1.0f);
    // The scale swaps x and z but takes no sign: (0.5, 1, 2) becomes (2, 1, 0.5). A negative scale
    // would mirror the model.
    EXPECT_EQ(input->scale[0], 2.0f);
    EXPECT_EQ(input->scale[2], 0.5f);
    EXPECT_EQ(input->placementValue, definition.value196);
    EXPECT_EQ(input->buildLevel, 3);
    EXPECT_EQ(input->bindTextures, 1);
    EXPECT_EQ(handle.Request()->Priority(), DefinitionModels::kSceneryPriority);
}

// A request that stays in the queue, to fill it.
class IdleRequest final : public AssetRequest {
public:
    IdleRequest() : AssetRequest(AssetKind::kMeshBuild, 20000) {}
    // Pending with no job behind it, and the test does not call Update, so each idle request keeps
    // its place in the queue.
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override { return ArchiveStatus::Pending; }
    SharedPtr<AssetJob> CreateJob() override { return SharedPtr<AssetJob>(); }
};

TEST_F(ModelRequests, AFullQueueAnswersPendingAndFetchesNothing)
{
    std::vector<SharedPtr<IdleRequest>> fill;
    // Room is asked for at the scenery priority, the one the real request below would need.
    while (queue->HasRoom(DefinitionModels::kSceneryPriority)) {
        fill.push_back(MakeHeapShared<IdleRequest>());
        queue->Push(fill.back());
    }
    SceneryDefinition definition(nullptr, 5);
    definition.shapeCodes.PushBack(10);
    definition.modelIdLists.EmplaceBack().PushBack(10);
    AssetHandle handle;
    // Taken after the filling, so any change would come from the scenery call. The queue's room
    // has to be checked before a pooled request is made, or each retry would build one for
    // nothing.
    const int32_t pooled = ModelRequestPool::Count();
    EXPECT_EQ(DefinitionModels::RequestSceneryModel(definition, context, handle, 10, 0, 0), ArchiveStatus::Pending);
    EXPECT_FALSE(handle.HoldsAnything());
    EXPECT_EQ(ModelRequestPool::Count(), pooled);
}

TEST(ModelPendingList, TidiesAtMostSixEntriesPerCall)
{
    SetModelRenderingEnabled(true);
    ModelRenderContext renderer;
    ResourceSet set;
    set.cache = std::make_unique<FixedResourceCache<16>>(16);
    std::vector<SharedPtr<ModelRequest>> requests;
    for (uint64_t key = 0; key < 8; ++key) {
        // Keys 0 to 7 are pending and nothing has been pushed to a queue; the cancels below are
        // what makes them over.
        ByteBufferList data;
        requests.push_back(ModelRequestPool::MakeShared(4096, 4, 0, &renderer, data, MakePooledModel()));
        ModelLruCache::AddPending(set, key, requests.back());
    }
    for (auto& request : requests)
        request->Cancel();
    ModelLruCache::TidyPending(set);
    // The first call takes the limit of six out of eight, and the second takes the two left.
    EXPECT_EQ(set.inFlight.Size(), 2u);
    ModelLruCache::TidyPending(set);
    EXPECT_EQ(set.inFlight.Size(), 0u);
    EXPECT_EQ(set.cache->Size(), 0u); // cancelled builds are not cached
    EXPECT_FALSE(ModelLruCache::Find(set, 3));
}

// A cache hit hands the cache's answer over as a model without counting it twice: the model is
// held by the cache and the answer only, and ends once both let go.
TEST(ModelPendingList, ACacheHitHoldsTheModelOnceBesidesTheCache)
{
    ResourceSet set;
    set.cache = std::make_unique<FixedResourceCache<16>>(16);
    WeakPtr<Model> watch;
    {
        SharedPtr<Model> model = MakePooledModel();
        ASSERT_TRUE(model);
        watch = model;
        set.cache->Put(SharedRef<DerivedResource>(model), 5);
        model.Reset();
    }
    {
        const SharedPtr<Model> found = ModelLruCache::Find(set, 5);
        ASSERT_TRUE(found);
        EXPECT_EQ(found.UseCount(), 2) << "the cache and the answer";
        const SharedPtr<Model> again = ModelLruCache::Find(set, 5);
        EXPECT_EQ(again.Get(), found.Get());
        EXPECT_EQ(found.UseCount(), 3);
    }
    EXPECT_EQ(watch.Lock().UseCount(), 2) << "the cache alone, once the answers let go (and this lock)";
    set.cache->Clear();
    EXPECT_FALSE(watch.Lock()) << "the model ends with the cache's reference";
}

// The requesters' cache hit, on both kinds of cache a definition type keeps: the handle holds the
// cached model with one count of its own, the hit makes the entry the most recent (so the next
// eviction takes another), and an entry that holds no model is a miss, never a ready empty
// handle.
TEST(ModelPendingList, ARequestersCacheHitFillsTheHandleAndRenewsTheEntry)
{
    // One kind of cache, with a name for the failure messages and a maker, so each round starts
    // from an empty cache.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ResourceCache>()> make;
    };
    // Both caches are made to hold two entries, so a third key forces an eviction.
    const Case cases[] = {
        {"fixed cache", [] { return std::make_unique<FixedResourceCache<4>>(2); }},
        {"ordered cache", [] { return std::make_unique<OrderedResourceCache>(2); }},
    };
    ModelRenderContext renderer;
    // Just the renderer is filled in: a hit is answered from the cache, and the miss at the end of
    // a round stops at the inactive renderer.
    ModelRequestContext context;
    context.renderer = &renderer;
    for (const Case& c : cases) {
        SetModelRenderingEnabled(true);
        // The previous round ended with the renderer inactive.
        renderer.activeCount = 1;
        ResourceSet set;
        set.cache = c.make();
        const SimpleModelDefinition first(nullptr, 11);
        const SimpleModelDefinition second(nullptr, 12);
        const SimpleModelDefinition third(nullptr, 13);
        WeakPtr<Model> watch;
        {
            SharedPtr<Model> model = MakePooledModel();
            watch = model;
            // Put in first, so this is the older of the two entries. Without the renewal by the
            // hit, the third key would evict it instead of the second.
            set.cache->Put(SharedRef<DerivedResource>(model), uint64_t(first.Id()));
        }
        set.cache->Put(SharedRef<DerivedResource>(MakePooledModel()), uint64_t(second.Id()));

        AssetHandle handle;
        EXPECT_EQ(DefinitionModels::RequestSimpleModel(first, set, context, handle), ArchiveStatus::Ready) << c.what;
        EXPECT_EQ(handle.GetModel().Get(), watch.Lock().Get()) << c.what;
        EXPECT_FALSE(handle.Request()) << c.what;
        EXPECT_EQ(handle.GetModel().UseCount(), 2) << c.what << ": the cache and the handle";

        // The hit made the first key the most recent: a third key evicts the second.
        set.cache->Put(SharedRef<DerivedResource>(MakePooledModel()), uint64_t(third.Id()));
        EXPECT_TRUE(set.cache->Find(uint64_t(first.Id()))) << c.what;
        EXPECT_FALSE(set.cache->Find(uint64_t(second.Id()))) << c.what;

        // An entry without a model: the requester goes on to build, which model rendering being
        // off holds as Pending.
        set.cache->Put(SharedRef<DerivedResource>(), uint64_t(second.Id()));
        renderer.activeCount = 0;
        AssetHandle empty;
        EXPECT_EQ(DefinitionModels::RequestSimpleModel(second, set, context, empty), ArchiveStatus::Pending) << c.what;
        EXPECT_FALSE(empty.HoldsAnything()) << c.what;

        // The handle and the cache were the two holders; with both gone the weak pointer must find
        // nothing.
        handle.Reset();
        set.cache->Clear();
        EXPECT_FALSE(watch.Lock()) << c.what << ": no count left behind";
    }
    SetModelRenderingEnabled(true);
}

TEST(ModelPendingList, OneCallExaminesOnlyTheFirstSixEvenWhenLaterOnesFinished)
{
    SetModelRenderingEnabled(true);
    ModelRenderContext renderer;
    ResourceSet set;
    set.cache = std::make_unique<FixedResourceCache<16>>(16);
    std::vector<SharedPtr<ModelRequest>> requests;
    for (uint64_t key = 0; key < 10; ++key) {
        ByteBufferList data;
        requests.push_back(ModelRequestPool::MakeShared(4096, 4, 0, &renderer, data, MakePooledModel()));
        ModelLruCache::AddPending(set, key, requests.back());
    }
    // A new request is not over: the adoption leaves it where it is.
    EXPECT_EQ(requests[0]->State(), AssetRequestState::New);
    // Unset means there is no outcome yet, which is different from None, the answer of a build
    // that ended well.
    EXPECT_EQ(requests[0]->Failure(), AssetFailure::Unset);
    EXPECT_FALSE(requests[0]->IsCancelled());
    // The first six never start; the last four are over.
    for (size_t i = 6; i < requests.size(); ++i)
        requests[i]->Cancel();
    ModelLruCache::TidyPending(set);
    EXPECT_EQ(set.inFlight.Size(), 10u) << "the four behind six unfinished ones were not looked at";
    for (size_t i = 0; i < 6; ++i)
        requests[i]->Cancel();
    // Keys 0 to 5 are over now and fill the six looks of this call, which leaves 10 - 6 = 4. The
    // four cancelled earlier have to wait for a further call.
    ModelLruCache::TidyPending(set);
    EXPECT_EQ(set.inFlight.Size(), 4u);
}

TEST(ModelRequestPoolLimit, TheRequestPastTheLastBlockComesFromTheHeapAndWorks)
{
    SetModelRenderingEnabled(true);
    ModelRenderContext renderer;
    // Requests may already be alive in the pool, so the end of the test compares with this number
    // and not with zero.
    const int32_t before = ModelRequestPool::Count();
    std::vector<SharedPtr<ModelRequest>> held;
    held.reserve(size_t(AssetPoolSize::kModelRequest) + 1);
    while (ModelRequestPool::Count() < AssetPoolSize::kModelRequest) {
        ByteBufferList data;
        // These requests just occupy blocks, so they go without a target model.
        held.push_back(ModelRequestPool::MakeShared(4096, 4, 0, &renderer, data, SharedPtr<Model>()));
    }
    ByteBufferList data;
    SharedPtr<ModelRequest> extra = ModelRequestPool::MakeShared(4096, 3, 1, &renderer, data, MakePooledModel());
    ASSERT_TRUE(extra);
    EXPECT_EQ(ModelRequestPool::Count(), AssetPoolSize::kModelRequest) << "the pool does not count a heap request";
    EXPECT_EQ(extra->Kind(), 50);
    EXPECT_EQ(extra->Level(), 3);
    EXPECT_EQ(extra->State(), AssetRequestState::New);
    ASSERT_NE(extra->BuildInput(), nullptr);
    // Releasing the heap request must not lower the pool's count or hand its memory to the pool as
    // a block.
    extra = SharedPtr<ModelRequest>();
    EXPECT_EQ(ModelRequestPool::Count(), AssetPoolSize::kModelRequest);
    held.clear();
    EXPECT_EQ(ModelRequestPool::Count(), before);
}

// ---- Slot-assembled model sets.

SharedPtr<SlotCustomisation> Customisation(float f)
{
    // The argument becomes the first translation value, which lets a test make two customisations
    // that differ in one float or hold a NaN. The second half stays as constructed.
    auto c = MakeHeapShared<SlotCustomisation>();
    c->halves[0].modelIds = {1, 2, 3, 4, 5};
    c->halves[0].translation = {f, 0.5f, 1.0f};
    c->recolours.PushBack(7);
    return c;
}

ModelResourceSet DressedSet()
{
    // Five slots with ids (100, 200) to (104, 204). Override 1 acts on slot 1, which has a
    // customisation, and hides slots 3 and 2.
    ModelResourceSet set(5);
    for (uint32_t i = 0; i < 5; ++i)
        set.appearance.slots[i] = {100 + i, 200 + i};
    set.appearance.customisations[1] = Customisation(0.25f);
    set.layouts[1].slot = 1;
    set.layouts[1].hidden.PushBack(3);
    set.layouts[1].hidden.PushBack(2);
    return set;
}

TEST(ModelResourceSet, OverridesAppliedThenRemovedRestoreEverySlot)
{
    ModelResourceSet set = DressedSet();
    const auto before = set.appearance.slots;
    // Kept so the restore can be checked by identity: the same object has to come back, not an
    // equal copy.
    const SharedPtr<SlotCustomisation> saved = set.appearance.customisations[1];
    // A stand-alone model put in the handle, to show that a change of appearance drops what was
    // built for the old one.
    set.modelHandles[1].Assign(MakePooledModel());
    EXPECT_TRUE(set.ApplyOverride(1, 555));
    EXPECT_EQ(set.appearance.slots[1].secondId, 555u);
    EXPECT_EQ(set.appearance.slots[2].secondId, ModelResourceSet::kNone);
    EXPECT_EQ(set.appearance.slots[3].secondId, ModelResourceSet::kNone);
    EXPECT_FALSE(set.appearance.customisations[1]);
    EXPECT_FALSE(set.modelHandles[1].HoldsAnything());
    // A second apply keeps the first saved state.
    EXPECT_TRUE(set.ApplyOverride(1, 556));
    // Removal goes back to the state saved by the first apply, so slot 1 returns to 201. Had the
    // second apply saved again, 555 would come back.
    EXPECT_TRUE(set.RemoveOverride(1));
    for (size_t i = 0; i < before.Size(); ++i) {
        EXPECT_EQ(set.appearance.slots[i].firstId, before[i].firstId) << i;
        EXPECT_EQ(set.appearance.slots[i].secondId, before[i].secondId) << i;
    }
    EXPECT_EQ(set.appearance.customisations[1].Get(), saved.Get());
    EXPECT_FALSE(set.RemoveOverride(1)); // inactive now
    // Override 0 was never applied, so there is nothing to restore.
    EXPECT_FALSE(set.RemoveOverride(0));
}

TEST(ModelResourceSet, ClearingAnEmptySlotChangesNothing)
{
    ModelResourceSet set(4);
    set.layouts[0].slot = 0;
    set.layouts[0].hidden.PushBack(1);
    set.appearance.customisations[0] = Customisation(1.0f);
    // The answer is false although the customisation is cleared, so false does not mean that
    // nothing was touched.
    EXPECT_FALSE(set.ApplyOverride(0, ModelResourceSet::kValueNone));
    EXPECT_FALSE(set.appearance.customisations[0]); // still cleared
}

// Counts the reports it receives and passes none of them on.
class CountingHook final : public ReportHook {
public:
    void Report(const char*, const char*, int, const char*, va_list) override { ++reports; }
    int reports = 0;
};

TEST(ModelResourceSet, SlotsPastTheCountChangeNothingAndAreReportedOnce)
{
    CountingHook hook;
    // The hook lives on this stack frame, so the previous one has to be put back before the test
    // returns.
    ReportHook* previous = PushReportHook(&hook);
    ModelResourceSet set = DressedSet();
    set.layouts[0].slot = 9;
    EXPECT_FALSE(set.ApplyOverride(0, 5));
    EXPECT_FALSE(set.ApplyOverride(0, 6));
    set.layouts[1].hidden.PushBack(5); // past the five slots
    EXPECT_TRUE(set.ApplyOverride(1, 7));
    // The hidden list is now 3, 2, 5. The two valid slots are saved and set as usual, and just the
    // 5 is passed over, so removal has two entries to restore.
    EXPECT_EQ(set.overrides[1].savedHidden.size(), 2u);
    EXPECT_TRUE(set.RemoveOverride(1));
    EXPECT_EQ(set.appearance.slots[2].secondId, 202u);
    PopReportHook(previous);
    // Slot 9 was refused twice and hidden slot 5 at least once, yet one report went out; the set's
    // own counter below still counts the refusals.
    EXPECT_EQ(hook.reports, 1);
    EXPECT_GE(set.refusedOverrides, 3u);
}

TEST(ModelResourceSet, CustomisationsCompareNaNsEqual)
{
    Vector<SharedPtr<SlotCustomisation>> a;
    Vector<SharedPtr<SlotCustomisation>> b;
    EXPECT_TRUE(SlotCustomisationsEqual(a, b));
    // A NaN does not count as a difference, not even against 3.0. Treating it as one would make a
    // customisation unequal to itself.
    a.PushBack(Customisation(std::nanf("")));
    b.PushBack(Customisation(3.0f));
    EXPECT_TRUE(SlotCustomisationsEqual(a, b));
    // NaN on both sides is equal too, so the inequality below comes from the recolours, {7}
    // against {7, 1}.
    b[0] = Customisation(std::nanf(""));
    b[0]->recolours.PushBack(1);
    EXPECT_FALSE(SlotCustomisationsEqual(a, b));
    // A missing customisation is not equal to one that is present.
    b[0].Reset();
    EXPECT_FALSE(SlotCustomisationsEqual(a, b));
    b.PushBack(SharedPtr<SlotCustomisation>());
    EXPECT_FALSE(SlotCustomisationsEqual(a, b));
}

TEST(ModelResourceSet, FiveAppearancesThroughFourEntriesEvictTheLeastRecent)
{
    FrameClock& clock = FrameClock::Global();
    // The clock is shared by the process, so the test starts one second after its last tick to
    // keep time moving forward.
    uint64_t now = clock.LastTick() + 1000000000ull;
    // Moves the clock before each use, so that no two entries have the same time of last use and
    // the oldest is clear.
    auto tick = [&] {
        now += 10000000ull; // 10 ms
        clock.TickAt(now);
    };
    ModelResourceSet set(2);
    const auto group = ModelResourceSet::CacheGroup::Primary;
    std::vector<SharedPtr<Model>> models;
    // Variants 0 to 3 fill the four entries. The vector keeps a reference to each model for the
    // use counts at the end.
    for (uint32_t v = 0; v < 4; ++v) {
        tick();
        set.appearance.variant = v;
        AssetHandle built;
        models.push_back(MakePooledModel());
        built.Assign(models.back());
        set.RememberBuiltModel(group, built);
    }
    // Appearance 0 is used again: its entry is refreshed, no new entry is made.
    tick();
    set.appearance.variant = 0;
    // The entry is found by the current appearance. An empty handle renews its time and must leave
    // the stored model in place.
    set.RememberBuiltModel(group, AssetHandle());
    EXPECT_EQ(set.FindBuiltModel(group)->holder->handle.GetModel().Get(), models[0].Get());
    tick();
    // Variant 0 was renewed after 3 went in, which leaves variant 1 as the one unused for longest.
    set.appearance.variant = 4;
    AssetHandle fifth;
    fifth.Assign(MakePooledModel());
    set.RememberBuiltModel(group, fifth);
    std::vector<uint32_t> variants;
    for (const auto& entry : set.builtModels[size_t(group)])
        variants.push_back(entry.variant);
    // Sorted because the order of the entries is not part of what is checked.
    std::sort(variants.begin(), variants.end());
    EXPECT_EQ(variants, (std::vector<uint32_t> {0, 2, 3, 4})); // variant 1 went
    EXPECT_EQ(models[1].UseCount(), 1);                          // its holder released the model
    // The vector and the renewed entry.
    EXPECT_EQ(models[0].UseCount(), 2);
}

} // namespace
} // namespace hvn::test

namespace hvn::test {
namespace {

// 500 requests of two kinds on six workers, a fifth of them cancelled at random moments: every
// request that was not cancelled ends with its model at its level, and a cancelled one keeps
// nothing. Meant for the ThreadSanitizer tree as much as for this one.
TEST(ModelRequestsOnWorkers, FiveHundredMixedRequestsWithRandomCancels)
{
    SetModelRenderingEnabled(true);
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    MaterialTable materials;
    ModelRenderContext renderer;
    renderer.materials = &materials;
    MemoryModelFiles files;
    files.Add(10, ReadModelFile("cube.bin"));
    files.Add(11, ReadModelFile("arm.bin"));
    ModelRequestContext context {&renderer, queue.get(), &files};
    SceneryDefinition scenery(nullptr, 1);
    scenery.shapeCodes.PushBack(10);
    scenery.modelIdLists.EmplaceBack().PushBack(10);
    // The shape has two models, so a scenery request has more to fetch and build than the single
    // cube requests.
    scenery.modelIdLists[0].PushBack(11);

    uint32_t seed = 12345;
    // A small generator giving 0 to 32767. The fixed seed repeats the same sequence of draws,
    // though the moment they hit a running build still depends on the threads.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    std::vector<SharedPtr<ModelRequest>> requests;
    // One handle for each even number below 500.
    std::vector<AssetHandle> handles(250);
    size_t made = 0;
    // A guard against a stuck queue: after two minutes the loop ends and the asserts below fail.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((made < 500 || queue->Count() != 0) && std::chrono::steady_clock::now() < end) {
        // At most eight new requests a round, so that pushes, cancels and updates mix.
        for (int k = 0; k < 8 && made < 500; ++k) {
            if (made % 2 == 0) {
                AssetHandle& handle = handles[made / 2];
                // The handle's request is kept in the list as well, so it can be examined after
                // the handle has moved on. A break for lack of room skips the increment of made,
                // and the same number is tried again next round. As made is even here, the
                // rotations are 0 and 2.
                if (DefinitionModels::RequestSceneryModel(scenery, context, handle, 10, uint8_t(made & 3), 0) ==
                    ArchiveStatus::Pending && handle.Request())
                    requests.push_back(handle.Request());
                else if (!queue->HasRoom(DefinitionModels::kSceneryPriority))
                    break;
            } else {
                // Asked with the priority that the request below is pushed at.
                if (!queue->HasRoom(100))
                    break;
                ByteBufferList data;
                const std::vector<uint8_t> cube = ReadModelFile("cube.bin");
                data.Append(cube.data(), cube.size());
                requests.push_back(ModelRequestPool::MakeShared(100, 2, 0, &renderer, data, MakePooledModel()));
                queue->Push(requests.back());
            }
            ++made;
        }
        if (made < 500 && !requests.empty() && next() % 3 == 0) {
            ModelRequest& victim = *requests[next() % requests.size()];
            // A request that is queued or being built may be cancelled here, so both the immediate
            // release and the release at the build's end get used.
            if (victim.State() != AssetRequestState::Finished)
                victim.Cancel();
        }
        queue->Update();
    }
    ASSERT_EQ(made, 500u);
    ASSERT_EQ(queue->Count(), 0u);
    // The queue goes before the results are read, so nothing is still working on the requests
    // while the loop below looks at them.
    queue.reset();
    int32_t cancelled = 0;
    for (const SharedPtr<ModelRequest>& request : requests) {
        if (request->IsCancelled()) {
            ++cancelled;
            // A cancelled request must have let go of both its input and its target or of neither,
            // since the two are dropped together.
            EXPECT_EQ(request->BuildInput() == nullptr, !request->Target());
            continue;
        }
        ASSERT_EQ(request->State(), AssetRequestState::Finished);
        EXPECT_EQ(request->Failure(), AssetFailure::None);
        ASSERT_TRUE(request->Target());
        // The level and the model state share their numbering: the scenery requests end at 3 and
        // the cube requests at 2.
        EXPECT_EQ(uint8_t(request->Target()->state), request->Level());
    }
    // These two make sure the run tested something: at least one cancel landed and more than a
    // hundred requests were left to finish.
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(requests.size() - size_t(cancelled), 100u);
}

} // namespace
} // namespace hvn::test
