// The placed scenery of a square: records and variants gathered from the placements, the
// cancel that leaves a working job alone, and the entities, footprints and shared atlas
// bindings made from a job's output.

#include "scene/PlacedObjectFixture.h"

#include "core/FrameClock.h"
#include "core/PooledShared.h"
#include "gl/RenderDevice.h"
#include "models/ModelPools.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/TileFlagGrid.h"
#include "scene/square/PlacedSceneryRequest.h"
#include "scene/square/SceneryPlacement.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace hvn {
namespace {

class PlacedSceneryRequestTest : public PlacedObjectFixture {
protected:
    void SetUp() override
    {
        PlacedObjectFixture::SetUp();
        square = &FlatGroundSquare(scene, 1, 1, 0);
        scene->Root()->AddChild(*square->Node());
    }
    void TearDown() override
    {
        requests.clear();
        placements.clear();
        PlacedObjectFixture::TearDown();
    }

    // A model as the definition model requester leaves it: materials built, one mesh part, its
    // box reaching up to `height`.
    static SharedPtr<Model> TemplateModel(float height = 100.0f, bool withPart = true)
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->state = ModelState::AtlasMaterialBuilt;
        if (withPart)
            model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
        model->bounds.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
        model->bounds.max = Vector4f {10.0f, height, 10.0f, 0.0f};
        return model;
    }

    SceneryPlacementEntry& Add(const SharedPtr<SceneryDefinition>& definition, uint8_t shape, uint8_t rotation,
                               int32_t x, int32_t z, SharedPtr<Model> model, int32_t level = 0,
                               bool decoration = false)
    {
        SceneryPlacementEntry& entry = placements.emplace_back();
        entry.placement = SceneryPlacement::Create(level, x, z, definition->Id(), SceneryTransform {}, false, false,
                                                   decoration);
        entry.placement->shape = shape;
        entry.placement->rotation = rotation;
        entry.placement->definition = definition;
        if (model)
            entry.model.Assign(model);
        entry.groundHeight = 40;
        return entry;
    }

    PlacedSceneryRequest& Request()
    {
        requests.push_back(MakeHeapShared<PlacedSceneryRequest>(square, &placements, 1, 1, 0));
        return *requests.back();
    }

    MapSquare* square { nullptr };
    SceneryPlacementList placements;
    std::vector<SharedPtr<PlacedSceneryRequest>> requests;
};

TEST_F(PlacedSceneryRequestTest, RecordsFollowThePlacementsTheirDefinitionsAndTheTiles)
{
    // Tile (5, 6) of square (1, 1) is raised by its level-1 flags.
    (*square->terrain->tileFlagGrids[1])[6][7] = TileFlagGrid::kRaised;
    SharedPtr<SceneryDefinition> wide = Definition(1, 3, 1);
    SharedPtr<SceneryDefinition> tall = Definition(2);
    tall->value75 = 1;
    SharedPtr<SceneryDefinition> decor = Definition(3);
    decor->value167 = 9;
    SharedPtr<SceneryDefinition> plain = Definition(4);

    const struct {
        const char* name;
        SharedPtr<SceneryDefinition> definition;
        uint8_t shape, rotation;
        int32_t x, z;
        float modelHeight;
        uint8_t contour;
        // Expected.
        int16_t width, depth;
        int8_t renderLevel;
        int16_t contourValue, height;
    } cases[] = {
        { "rotation 0 keeps the sizes",       wide,  10, 0, 2, 3, 100.0f,   0, 1536,  512, 0, 0, 0 },
        { "rotation 1 swaps",                 wide,  10, 1, 2, 3, 100.0f,   0,  512, 1536, 0, 0, 0 },
        { "rotation 2 keeps",                 wide,  10, 2, 2, 3, 100.0f,   0, 1536,  512, 0, 0, 0 },
        { "rotation 3 swaps",                 wide,  10, 3, 2, 3, 100.0f,   0,  512, 1536, 0, 0, 0 },
        { "raised tile lifts the level",      plain, 10, 0, 5, 6, 100.0f,   0,  512,  512, 1, 0, 0 },
        { "stand mode 1 takes the height",    tall,  10, 0, 2, 3, 250.5f,   0,  512,  512, 0, 0, 250 },
        { "height past 16 bits gives 1",      tall,  11, 0, 2, 3, 40000.0f, 0,  512,  512, 0, 0, 1 },
        { "not ground fitted: no height",     tall,  10, 0, 2, 3, 250.0f,   1,  512,  512, 0, 0, 0 },
        { "decoration raises by its value",   decor, 22, 0, 2, 3, 70.0f,    0,  512,  512, 0, 9, 70 },
        { "other shapes raise nothing",       decor, 4,  0, 2, 3, 70.0f,    0,  512,  512, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        placements.clear();
        Add(c.definition, c.shape, c.rotation, c.x, c.z, TemplateModel(c.modelHeight)).contour = c.contour;
        PlacedSceneryRequest& request = Request();
        ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready) << c.name;
        ASSERT_EQ(request.Input()->records.size(), 1u) << c.name;
        const PlacedSceneryRecord& r = request.Input()->records[0];
        EXPECT_EQ(r.sizeX, c.width) << c.name;
        EXPECT_EQ(r.sizeZ, c.depth) << c.name;
        EXPECT_EQ(r.renderLevel, c.renderLevel) << c.name;
        EXPECT_EQ(r.contourValue, c.contourValue) << c.name;
        EXPECT_EQ(r.modelHeight, c.height) << c.name;
        EXPECT_EQ(r.absoluteTileX, 64 + c.x) << c.name;
        EXPECT_EQ(r.absoluteTileZ, 64 + c.z) << c.name;
        EXPECT_EQ(r.worldX, (64 + c.x) * 512 + c.width / 2) << c.name;
        EXPECT_EQ(r.worldZ, (64 + c.z) * 512 + c.depth / 2) << c.name;
        // The job moves the copy within the square's own units.
        EXPECT_EQ(r.localX, c.x * 512 + c.width / 2) << c.name;
        EXPECT_EQ(r.localZ, c.z * 512 + c.depth / 2) << c.name;
        EXPECT_EQ(r.height, 40) << c.name << ": the ground height";
        EXPECT_EQ(r.placementClass, 6) << c.name;
    }
}

TEST_F(PlacedSceneryRequestTest, UnusableModelsGetNoRecordAndVariantsAreShared)
{
    SharedPtr<SceneryDefinition> a = Definition(5);
    SharedPtr<SceneryDefinition> b = Definition(6);
    SharedPtr<Model> shared = TemplateModel();
    SharedPtr<Model> decoded = TemplateModel();
    decoded->state = ModelState::MaterialsApplied;
    Add(a, 10, 1, 0, 0, shared);
    Add(a, 10, 1, 4, 4, TemplateModel());                  // same variant as the first
    Add(a, 10, 2, 8, 8, TemplateModel());                  // another rotation
    Add(a, 10, 1, 9, 9, TemplateModel(), 0, true);         // a decoration
    Add(b, 10, 0, 1, 1, {});                               // no model
    Add(b, 10, 0, 2, 2, decoded);                          // materials not built
    Add(b, 10, 0, 3, 3, TemplateModel(100.0f, false));     // no parts
    PlacedSceneryRequest& request = Request();
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);

    const PlacedSceneryInput& input = *request.Input();
    ASSERT_EQ(input.records.size(), 4u);
    EXPECT_EQ(input.templates.size(), 3u);
    EXPECT_EQ(request.variantSlots.size(), 3u);
    const uint32_t key = PlacedSceneryRequest::VariantKey(5, 1, 10, false);
    EXPECT_EQ(key, (1u << 6) | (5u << 8) | 10u);
    EXPECT_EQ(PlacedSceneryRequest::VariantKey(5, 1, 10, true), key | 32u);
    ASSERT_TRUE(request.variantSlots.contains(key));
    EXPECT_EQ(request.variantSlots[key]->model.Get(), shared.Get()) << "the first placement's model";
    EXPECT_EQ(request.variantSlots[key], &input.templates.at(int32_t(key)));
    for (const PlacedSceneryRecord& record : input.records)
        EXPECT_TRUE(input.templates.contains(record.TemplateKey())) << "the job finds every record's variant";
}

TEST_F(PlacedSceneryRequestTest, VariantsRecordTheirModelsBindings)
{
    auto binding = [](int32_t atlasIndex) {
        SharedPtr<AtlasBinding> b = MakeHeapShared<AtlasBinding>();
        b->atlasIndex = atlasIndex;
        return b;
    };
    const struct {
        const char* name;
        std::vector<int32_t> atlases; // -2: an empty entry
        uint8_t multiple, single;
        int32_t atlasIndex;
    } cases[] = {
        { "none",            {},        0, 0, -1 },
        { "one binding",     { 3 },     0, 1, 3 },
        { "one empty entry", { -2 },    0, 0, -1 },
        { "several",         { 3, 4 },  1, 0, -1 },
    };
    SharedPtr<SceneryDefinition> definition = Definition(7);
    for (const auto& c : cases) {
        placements.clear();
        SharedPtr<Model> model = TemplateModel();
        for (int32_t atlas : c.atlases)
            model->materialBindings.PushBack(atlas == -2 ? SharedPtr<AtlasBinding>() : binding(atlas));
        Add(definition, 10, 0, 0, 0, model);
        PlacedSceneryRequest& request = Request();
        ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
        const VariantEntry& v = *request.variantSlots.begin()->second;
        EXPECT_EQ(v.hasMultipleBindings, c.multiple) << c.name;
        EXPECT_EQ(v.hasSingleBinding, c.single) << c.name;
        EXPECT_EQ(v.bindingAtlasIndex, c.atlasIndex) << c.name;
    }
}

// A texture source with no groups: the manager is only asked for its settings.
class PlacedSceneryNoTextureGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

// A device without contexts whose capabilities the test sets; gone at the end of the scope.
struct PlacedSceneryDevice {
    RenderDevice& device = RenderDevice::CreateSingleton();
    ~PlacedSceneryDevice() { RenderDevice::DestroySingleton(); }
};

// The job merges groups on a worker with what Process copied: the renderer's material table, the
// atlas layout and texture detail, and whether atlases are block-compressed (the device makes
// either kind of compressed texture and the texture option is not 2). Before, nothing set them and
// every merge ran without a table, on the narrow border.
TEST_F(PlacedSceneryRequestTest, ProcessTakesTheMergeSettingsFromTheRenderer)
{
    Add(Definition(8), 10, 0, 0, 0, TemplateModel());
    PlacedSceneryNoTextureGroups groups;
    TextureManager textures(groups);
    textures.SetAtlasConfig(AtlasConfig::Preset(0));
    MaterialTable materials;
    const ModelRenderContext renderer {&materials, &textures, 1};

    std::optional<PlacedSceneryDevice> made(std::in_place);
    RenderDevice& device = made->device;
    const struct {
        bool s3tc, etc2;
        int32_t detail;
        bool compressed;
    } cases[] = {
        { true,  false, 1, true  },
        { false, true,  0, true  },
        { true,  true,  2, false },
        { false, false, 1, false },
    };
    for (const auto& c : cases) {
        DeviceCapabilities caps = device.Caps();
        caps.s3tc = c.s3tc;
        caps.etc2 = c.etc2;
        device.SetCaps(caps);
        textures.SetTextureDetail(c.detail);
        PlacedSceneryRequest& request = Request();
        request.SetRenderer(&renderer);
        ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
        const PlacedSceneryInput& input = *request.Input();
        EXPECT_EQ(input.blockCompression, c.compressed) << c.s3tc << c.etc2 << c.detail;
        EXPECT_EQ(input.batchSettings.materials, &materials);
        EXPECT_EQ(input.batchSettings.textureDetail, c.detail);
        EXPECT_EQ(input.batchSettings.config, AtlasConfig::Preset(0));
    }
    made.reset();

    // Without a renderer the merge has no table and plain atlases, whatever an earlier run set.
    PlacedSceneryRequest& plain = Request();
    plain.Input()->blockCompression = true;
    ASSERT_EQ(plain.Process(nullptr, nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(plain.Input()->blockCompression);
    EXPECT_EQ(plain.Input()->batchSettings.materials, nullptr);
}

TEST_F(PlacedSceneryRequestTest, ProcessNeedsTheSquareAndItsPlacements)
{
    PlacedSceneryRequest withoutSquare(nullptr, &placements, 1, 1, 0);
    EXPECT_EQ(withoutSquare.Process(nullptr, nullptr), ArchiveStatus::NotFound);
    PlacedSceneryRequest withoutList(square, nullptr, 1, 1, 0);
    EXPECT_EQ(withoutList.Process(nullptr, nullptr), ArchiveStatus::NotFound);
    PlacedSceneryRequest empty(square, &placements, 1, 1, 0);
    EXPECT_EQ(empty.Process(nullptr, nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(empty.Kind(), AssetKind::kPlacedScenery);
    EXPECT_EQ(empty.GetPayload(), empty.Input().Get());
}

TEST_F(PlacedSceneryRequestTest, CancelLeavesAPayloadAJobHoldsAlone)
{
    Add(Definition(8), 10, 0, 0, 0, TemplateModel());
    PlacedSceneryRequest& busy = Request();
    ASSERT_EQ(busy.Process(nullptr, nullptr), ArchiveStatus::Ready);
    SharedPtr<PlacedSceneryInput> input = busy.Input();

    // A worker holds the payload's lock while the main thread cancels.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false;
    bool release = false;
    std::thread worker([&] {
        std::lock_guard hold(input->Mutex());
        std::unique_lock lock(m);
        locked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return locked; });
    }
    busy.Cancel();
    EXPECT_TRUE(busy.IsCancelled());
    EXPECT_EQ(busy.Input().Get(), input.Get()) << "the payload is kept";
    EXPECT_EQ(input->records.size(), 1u);
    EXPECT_EQ(busy.variantSlots.size(), 1u);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    worker.join();

    // Unlocked, the cancel drops what the payload gathered.
    busy.Cancel();
    EXPECT_FALSE(busy.Input());
    EXPECT_TRUE(input->records.empty());
    EXPECT_TRUE(input->templates.empty());
    EXPECT_TRUE(busy.variantSlots.empty());
}

// Output records.
PlacedInstanceRecord Member(int32_t objectId, int32_t tileX, int32_t tileZ, int16_t contourValue, int16_t height,
                            int32_t sizeX = 1, int32_t sizeZ = 1)
{
    PlacedInstanceRecord m;
    m.instanceKey = tileX * 1000 + tileZ;
    m.objectId = objectId;
    m.absoluteTileX = tileX;
    m.absoluteTileZ = tileZ;
    m.sizeTilesX = sizeX;
    m.sizeTilesZ = sizeZ;
    m.shape = 22;
    m.contourValue = contourValue;
    m.modelHeight = height;
    m.position = {float(tileX * 512 + 256), 0.0f, float(tileZ * 512 + 256)};
    return m;
}

TEST_F(PlacedSceneryRequestTest, GroupsGetEntitiesAndTheirMembersFootprints)
{
    // Square (2, 1) beside it takes the part of a footprint that crosses the edge.
    MapSquare& east = FlatGroundSquare(scene, 2, 1, 0);
    Add(Definition(9, 2, 1), 22, 0, 63, 5, TemplateModel());
    Add(Definition(10), 10, 0, 1, 1, TemplateModel());
    PlacedSceneryRequest& request = Request();
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);

    SharedPtr<PlacedModelBatchResult> output = PlacedModelBatchResult::Create();
    // Group 0: no members. Group 1: an object of another square's list (no definition here).
    // Group 2: a decoration across the square edge and a plain object.
    output->mergedBatches.resize(3);
    output->mergedBatches[1].instances.push_back(Member(99, 64 + 2, 64 + 2, 5, 5));
    output->mergedBatches[1].model = MakeHeapShared<Model>();
    output->mergedBatches[2].instances.push_back(Member(9, 64 + 63, 64 + 5, 7, 3, 2, 1));
    output->mergedBatches[2].instances.push_back(Member(10, 64 + 1, 64 + 1, 0, 0));
    output->mergedBatches[2].model = MakeHeapShared<Model>();
    output->mergedBatches[2].definitionClass = 1;

    EXPECT_EQ(request.Finish(output).Get(), output.Get());
    ASSERT_EQ(request.groupEntities.size(), 3u);
    EXPECT_TRUE(output->mergedBatches.empty());

    ASSERT_TRUE(request.groupEntities[0]) << "a group without members is applied at once";
    SceneNode* emptyNode = request.groupEntities[0]->Node();
    ASSERT_NE(emptyNode, nullptr);
    EXPECT_EQ(emptyNode->ChildCount(), 0u);
    EXPECT_FALSE(emptyNode->HasFlag(SceneNode::kWalkChildren)) << "no child slots";
    EXPECT_EQ(emptyNode->parent, square->Node());

    EXPECT_FALSE(request.groupEntities[1]) << "a member without a definition leaves its group out";
    EXPECT_EQ((*square->terrain->GetTileOffsets(0))[2][2].first, 0) << "and raises nothing";

    ASSERT_TRUE(request.groupEntities[2]);
    ObjectGroupEntity& group = *request.groupEntities[2];
    EXPECT_EQ(group.items.size(), 2u);
    EXPECT_EQ(group.showInFlag1Views, 1);
    ASSERT_TRUE(group.items[0].itemObject) << "a member that raises gets an item object";
    EXPECT_FALSE(group.items[1].itemObject);
    EXPECT_EQ(group.Node()->parent, square->Node());
    // The decoration covers tile 63 of this square and tile 0 of the next.
    EXPECT_EQ((*square->terrain->GetTileOffsets(0))[63][5].first, 7);
    EXPECT_EQ((*east.terrain->GetTileOffsets(0))[0][5].first, 7);
    EXPECT_EQ((*east.terrain->GetTileOffsets(0))[1][5].first, 0);

    // The group withdraws what it raised when it goes.
    request.groupEntities[2]->Dispose();
    EXPECT_EQ((*square->terrain->GetTileOffsets(0))[63][5].first, 0);
    EXPECT_EQ((*east.terrain->GetTileOffsets(0))[0][5].first, 0);
}

// The groups a finished output makes fade in over 300 ms while the scene fades new scenery, and
// show at once otherwise; their model's parts carry the group part flag either way.
TEST_F(PlacedSceneryRequestTest, AppliedGroupsFadeInWhileTheSceneFadesNewScenery)
{
    Add(Definition(10), 10, 0, 1, 1, TemplateModel());
    FrameClock::Global().Tick();
    const uint64_t now = FrameClock::Global().NowMilliseconds();
    for (const uint8_t fading : {1, 0}) {
        SCOPED_TRACE(fading != 0 ? "fading" : "not fading");
        scene->fadeNewScenery = fading;
        PlacedSceneryRequest& request = Request();
        ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
        SharedPtr<PlacedModelBatchResult> output = PlacedModelBatchResult::Create();
        output->mergedBatches.resize(1);
        output->mergedBatches[0].instances.push_back(Member(10, 64 + 1, 64 + 1, 0, 0));
        output->mergedBatches[0].model = TemplateModel();
        (void)request.Finish(output);
        ASSERT_EQ(request.groupEntities.size(), 1u);
        ASSERT_TRUE(request.groupEntities[0]);
        const Model* model = request.groupEntities[0]->GetModel().Get();
        ASSERT_NE(model, nullptr);
        if (fading != 0) {
            EXPECT_EQ(model->drawParams.fade, -1.0f);
            EXPECT_FLOAT_EQ(model->fade.ValueAt(now + 150), -0.5f);
            EXPECT_EQ(model->fade.ValueAt(now + 300), 0.0f);
        } else {
            EXPECT_EQ(model->drawParams.fade, 0.0f);
            EXPECT_EQ(model->fade.ValueAt(now + 150), 0.0f);
        }
        ASSERT_EQ(model->meshParts.Size(), 1u);
        EXPECT_NE(model->meshParts[0]->renderFlags & 0x800u, 0u);
    }
}

TEST_F(PlacedSceneryRequestTest, GroupModelsShareTheVariantsBindings)
{
    // Materials 1, 2, 4 and 9 are in the atlas; their counts show the references added.
    SharedPtr<TextureAtlas> atlas = MakeHeapShared<TextureAtlas>(nullptr, -1, AtlasConfig {}, AtlasKind::Default, false);
    std::vector<AtlasMaterialRequest> admitted;
    for (int32_t id : {1, 2, 4, 9})
        admitted.push_back(AtlasMaterialRequest {id});
    ASSERT_TRUE(atlas->AddMaterialsForPacking(admitted));
    auto count = [&atlas](int32_t id) { return atlas->FindMaterial(id)->refCount; };
    const int32_t before1 = count(1);
    const int32_t before9 = count(9);

    auto binding = [](int32_t atlasIndex, std::initializer_list<int32_t> materials, SharedPtr<TextureAtlas> held) {
        SharedPtr<AtlasBinding> b = MakeHeapShared<AtlasBinding>();
        b->atlasIndex = atlasIndex;
        b->atlas = std::move(held);
        for (int32_t id : materials)
            b->requests.push_back(AtlasMaterialRequest {id});
        return b;
    };
    // Variants of object 11 by rotation: 0 without a binding, 1 on atlas 2 (held), 2 on atlas 3,
    // 3 on atlas 2 with materials 9 and 1; object 12 (rotation 0) on no atlas yet.
    SharedPtr<SceneryDefinition> definition = Definition(11);
    SharedPtr<Model> models[4];
    for (uint8_t rotation = 0; rotation < 4; ++rotation) {
        models[rotation] = TemplateModel();
        Add(definition, 10, rotation, rotation, 0, models[rotation]);
    }
    SharedPtr<AtlasBinding> first = binding(2, {1, 2}, atlas);
    models[1]->materialBindings.PushBack(first);
    models[2]->materialBindings.PushBack(binding(3, {7}, {}));
    models[3]->materialBindings.PushBack(binding(2, {9, 1}, {}));
    SharedPtr<Model> unplaced = TemplateModel();
    SharedPtr<AtlasBinding> pending = binding(-1, {4}, {});
    unplaced->materialBindings.PushBack(pending);
    Add(Definition(12), 10, 0, 5, 5, unplaced);
    PlacedSceneryRequest& request = Request();
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
    const int32_t key12 = int32_t(PlacedSceneryRequest::VariantKey(12, 0, 10, false));

    auto apply = [&request](std::vector<int32_t> keys) {
        SharedPtr<PlacedModelBatchResult> output = PlacedModelBatchResult::Create();
        PlacedModelMergedBatch& batch = output->mergedBatches.emplace_back();
        batch.model = MakeHeapShared<Model>();
        for (int32_t key : keys)
            batch.model->placementIds.PushBack(key);
        SharedPtr<Model> merged = batch.model;
        request.ApplyOutput(*output);
        EXPECT_EQ(merged->materialBindings.Size(), 1u);
        return merged->materialBindings.IsEmpty() ? SharedPtr<AtlasBinding>() : merged->materialBindings[0];
    };
    auto key = [](uint8_t rotation) { return int32_t(PlacedSceneryRequest::VariantKey(11, rotation, 10, false)); };

    EXPECT_FALSE(apply({key(0)})) << "no variant binding: the entry stays empty";
    EXPECT_EQ(apply({key(0), key(1)}).Get(), first.Get()) << "the first binding is shared";
    EXPECT_EQ(apply({key(1), key(0)}).Get(), first.Get()) << "a later variant without binding changes nothing";
    EXPECT_EQ(apply({key(1), key(2)}).Get(), first.Get());
    EXPECT_EQ(first->requests.size(), 2u) << "a binding on another atlas is not merged";

    // Same atlas: the materials not in the list yet are appended and referenced.
    EXPECT_EQ(apply({key(1), key(3)}).Get(), first.Get());
    ASSERT_EQ(first->requests.size(), 3u);
    EXPECT_EQ(first->requests[2].materialId, 9);
    EXPECT_EQ(count(9), before9 + 1);
    EXPECT_EQ(count(1), before1) << "material 1 was listed already";

    // A binding without an atlas takes the variant's atlas, index and requests.
    EXPECT_EQ(apply({key12, key(1)}).Get(), pending.Get());
    EXPECT_EQ(pending->atlasIndex, 2);
    EXPECT_EQ(pending->atlas.Get(), atlas.Get());
    EXPECT_EQ(pending->requests.size(), 3u);
    EXPECT_EQ(count(1), before1 + 1);
    EXPECT_EQ(count(9), before9 + 2);
}

TEST_F(PlacedSceneryRequestTest, SeparateObjectsAndThePoolOfGroups)
{
    SharedPtr<Model> variantModel = TemplateModel();
    SharedPtr<AtlasBinding> binding = MakeHeapShared<AtlasBinding>();
    variantModel->materialBindings.PushBack(binding);
    Add(Definition(12), 10, 1, 3, 4, variantModel);
    PlacedSceneryRequest& request = Request();
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);

    using GroupPool =
        PoolControlBlock<ObjectGroupEntity, ObjectGroupEntity::kPoolCapacity, ObjectGroupEntity::PoolTag>::Pool;
    SharedPtr<PlacedModelBatchResult> output = PlacedModelBatchResult::Create();
    output->mergedBatches.resize(size_t(ObjectGroupEntity::kPoolCapacity) + 1);
    PlacedModelInstance& single = output->instances.emplace_back();
    single.objectId = 12;
    single.rotation = 1;
    single.shape = 10;
    single.level = 1;
    single.tileX = 64 + 3;
    single.tileZ = 64 + 4;
    single.model = MakeHeapShared<Model>();
    SharedPtr<Model> built = single.model;
    request.ApplyOutput(*output);

    EXPECT_EQ(GroupPool::Count(), ObjectGroupEntity::kPoolCapacity) << "the 401st group is a heap block";
    size_t made = 0;
    for (const SharedPtr<ObjectGroupEntity>& group : request.groupEntities)
        made += group ? 1 : 0;
    EXPECT_EQ(made, size_t(ObjectGroupEntity::kPoolCapacity) + 1);

    ASSERT_EQ(request.objectEntities.size(), 1u);
    ASSERT_TRUE(request.objectEntities[0]);
    const PlacedObject& object = *request.objectEntities[0];
    EXPECT_EQ(object.GetDefinitionId(), 12);
    EXPECT_EQ(object.Level(), 1);
    EXPECT_EQ(object.PlacementValues().localTileX, 3);
    EXPECT_EQ(object.PlacementValues().localTileZ, 4);
    EXPECT_EQ(object.mainModel.GetModel().Get(), built.Get());
    ASSERT_EQ(built->materialBindings.Size(), 1u);
    EXPECT_EQ(built->materialBindings[0].Get(), binding.Get()) << "the variant's bindings";
    EXPECT_TRUE(output->instances.empty());

    requests.clear();
    EXPECT_EQ(GroupPool::Count(), 0) << "the request's end lets its groups go";
}

TEST_F(PlacedSceneryRequestTest, ProcessJobAndFinishMakeTheSquaresEntities)
{
    // Two plain objects of one variant merge into a group; an object that is interacted with is
    // built alone; the group's decoration raises its tile.
    SharedPtr<SceneryDefinition> plain = Definition(13);
    SharedPtr<SceneryDefinition> decor = Definition(14);
    decor->value167 = 6;
    SharedPtr<SceneryDefinition> door = Definition(15);
    door->interactionMode = 1;
    Add(plain, 10, 0, 2, 2, TemplateModel());
    Add(plain, 10, 0, 3, 2, TemplateModel());
    Add(decor, 22, 0, 4, 2, TemplateModel(30.0f));
    Add(door, 0, 1, 6, 6, TemplateModel());
    PlacedSceneryRequest& request = Request();
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);

    PlacedModelBuildJob job(request.Input());
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<PlacedModelBatchResult> output = job.Result();
    ASSERT_TRUE(output);
    ASSERT_EQ(output->mergedBatches.size(), 1u);
    ASSERT_EQ(output->instances.size(), 1u);
    (void)request.Finish(output);

    ASSERT_EQ(request.groupEntities.size(), 1u);
    ASSERT_TRUE(request.groupEntities[0]);
    EXPECT_EQ(request.groupEntities[0]->items.size(), 3u);
    ASSERT_EQ(request.objectEntities.size(), 1u);
    ASSERT_TRUE(request.objectEntities[0]);
    EXPECT_EQ(request.objectEntities[0]->GetDefinitionId(), 15);
    EXPECT_EQ(request.objectEntities[0]->GetRotation(), 1);
    EXPECT_EQ((*square->terrain->GetTileOffsets(0))[4][2].first, 6);
    EXPECT_EQ((*square->terrain->GetTileOffsets(0))[4][2].second, 0) << "a first value above 0 keeps the second";
}

// A square's node stands at its corner. The merged group models are built in the square's own
// units (kept within 16-bit reach of the corner, so that packing their positions keeps them whole)
// and the group's node stands at the corner with the square's; the separate instances are built
// at their origin, unturned, so their nodes carry where they stand and their turn. Before, groups
// drew one square corner too far and the separate objects all stood at the square's corner.
TEST_F(PlacedSceneryRequestTest, AppliedGroupsAndSeparateObjectsStandWhereTheirTilesAreInTheWorld)
{
    SharedPtr<SceneryDefinition> plain = Definition(13);
    SharedPtr<SceneryDefinition> door = Definition(15);
    door->interactionMode = 1;
    Add(plain, 10, 0, 2, 2, TemplateModel());
    Add(plain, 10, 0, 3, 2, TemplateModel());
    Add(door, 0, 1, 6, 7, TemplateModel());
    PlacedSceneryRequest& request = Request();
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
    PlacedModelBuildJob job(request.Input());
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<PlacedModelBatchResult> output = job.Result();
    ASSERT_TRUE(output);
    // Square (1, 1): its tiles are 64..127 on both axes, 512 units each; its node stands at its
    // corner, as the scene's window puts it.
    constexpr float kTile = 512.0f;
    square->Node()->SetLocalPosition(Vector3f {64.0f * kTile, 0.0f, 64.0f * kTile});
    (void)request.Finish(output);
    ASSERT_EQ(request.groupEntities.size(), 1u);
    ASSERT_TRUE(request.groupEntities[0]);
    const ObjectGroupEntity& group = *request.groupEntities[0];
    const Matrix44& groupWorld = group.Node()->UpdateWorldMatrix();
    EXPECT_EQ(groupWorld.m[12], 64.0f * kTile);
    EXPECT_EQ(groupWorld.m[13], 0.0f);
    EXPECT_EQ(groupWorld.m[14], 64.0f * kTile);
    ASSERT_EQ(group.items.size(), 2u);
    ASSERT_TRUE(group.GetModel());
    // Every vertex of the merged model lies within the square's own reach.
    EXPECT_GE(group.GetModel()->bounds.min.x, 0.0f);
    EXPECT_LE(group.GetModel()->bounds.max.x, 64.0f * kTile);
    for (const GroupItem& item : group.items) {
        // Pivots are in the group node's units; the item's tile is the world's.
        const float worldX = groupWorld.m[12] + item.pivot.x;
        const float worldZ = groupWorld.m[14] + item.pivot.z;
        EXPECT_GE(worldX, float(item.tileX) * kTile);
        EXPECT_LE(worldX, float(item.tileX + 1) * kTile);
        EXPECT_GE(worldZ, float(item.tileZ) * kTile);
        EXPECT_LE(worldZ, float(item.tileZ + 1) * kTile);
        // A plain item keeps its box in world units.
        ASSERT_EQ(item.hasTransform, 0);
        EXPECT_GE(item.box.min.x, float(item.tileX) * kTile);
        EXPECT_LE(item.box.max.x, float(item.tileX + 1) * kTile);
        EXPECT_GE(item.box.min.z, float(item.tileZ) * kTile);
        EXPECT_LE(item.box.max.z, float(item.tileZ + 1) * kTile);
    }

    ASSERT_EQ(request.objectEntities.size(), 1u);
    ASSERT_TRUE(request.objectEntities[0]);
    SceneNode& node = *request.objectEntities[0]->Node();
    const Matrix44& world = node.UpdateWorldMatrix();
    // The door's one tile is (64 + 6, 64 + 7); it stands at the tile's centre on its ground.
    EXPECT_FLOAT_EQ(world.m[12], (64.0f + 6.0f) * kTile + kTile / 2.0f);
    EXPECT_FLOAT_EQ(world.m[14], (64.0f + 7.0f) * kTile + kTile / 2.0f);
    EXPECT_FLOAT_EQ(world.m[13], 40.0f);
    // A quarter turn about y: the model's +x axis points along -z or +z, never along x.
    EXPECT_NEAR(world.m[0], 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(world.m[2]), 1.0f, 1e-5f);
}

} // namespace
} // namespace hvn
