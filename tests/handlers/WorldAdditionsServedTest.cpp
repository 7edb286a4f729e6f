// What the server adds to the world, on content served by tools/archive_server.py from the tree
// of tools/world_content.py scene-entities: item stacks read the served item records through the
// real definition registry and show the served models on known ground; markers, model paths and
// hint arrows build their models from the served model files; hint icons are frames of the
// served sprite placed in the interface atlas. The application's side (views, canvas) is the
// recording stand-in of the scene tests.

#include "ServedEntitiesSupport.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"

#include "archive/ModelArchive.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "definitions/StoreRecordSource.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/requests/DefinitionModels.h"
#include "scene/GroundSceneFixture.h"
#include "scene/HintManager.h"
#include "scene/ItemStackEntity.h"
#include "scene/MarkerEntity.h"
#include "scene/ModelEntity.h"
#include "scene/TileEntityRegistry.h"
#include "scene/WorldEntityTestSupport.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "vars/VarType.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

// The item definitions' type in the registry. The same number finds their manager, whose resources
// the built item models are kept in.
constexpr uint32_t kItemType = 10;
constexpr uint32_t kMainArchive = uint32_t(ConfigDefinitions::kMainArchive);
constexpr uint32_t kLastArchive = 57;
// The main, last and item archives are both served and handed to the registry, while the sprite
// archive is served for the hint icons alone.
constexpr uint32_t kItemArchive = 19;
constexpr uint32_t kSpriteArchive = 8;


// Ids, sizes and bounds are read from the description of the served content, so the tests do not
// repeat its numbers.
const Json::Value& Expected() { return test::ServedEntitiesExpected(); }

int32_t ItemId(const char* name) { return Expected()["items"][name]["id"].asInt(); }

// A served model file decoded, given its materials and finished for drawing on the calling
// thread (which holds the main context), as the application builds an empty model from data.
ArchiveStatus BuildServedModel(ModelFileSource& files, const MaterialTable& materials, int32_t modelId, Model& model)
{
    // The file may still be on its way. Any status but Ready goes back unchanged and leaves the
    // model untouched, so the caller can ask again on a later frame with the same model.
    ByteBufferList data;
    const ArchiveStatus status = files.FetchModel(modelId, data);
    if (status != ArchiveStatus::Ready)
        return status;
    PacketBuffer bytes = PacketBuffer::View(data[0].data.begin(), data[0].data.Size());
    // Bytes that do not decode count as NotFound, which a caller waiting for Ready sees as a model
    // that never comes.
    if (model.Decode(bytes) != ModelDecodeStatus::Decoded)
        return ArchiveStatus::NotFound;
    // The materials go in before the geometry is compiled, and the part positions are quantised
    // after that. Finalise comes last and can fail, so its result decides the status.
    model.ApplyMaterials(materials);
    model.BuildMaterials(materials, nullptr, true);
    model.SetPartsRenderFlag(0);
    model.ComputeBounds();
    model.CompileGeometry();
    model.QuantisePartPositions();
    if (!model.Finalise())
        return ArchiveStatus::NotFound;
    // Set after Finalise has succeeded, because the marker test takes this state as the sign that
    // the model is complete.
    model.state = ModelState::Finalised;
    return ArchiveStatus::Ready;
}

// Connects item stacks to the fixture's registry and model queue. Submissions are recorded by the
// base class, and highlighting and screen lookup are switched off so that they play no part in
// what is drawn.
class ServedStackServices final : public FakeWorldServices<ItemStackServices> {
public:
    bool GetItemTraits(int32_t itemId, ItemStackTraits& out) override
    {
        // False without a registry. With one, it stays false until the item's record has been read
        // from the store, so callers retry over several frames.
        return registry != nullptr && ReadItemStackTraits(*registry, itemId, out);
    }
    uint32_t HighlightStyleMode(int32_t) const override { return 0; }
    bool ModeOneHighlighting() const override { return false; }
    bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }
    // As the application asks: the registry's item for the amount, its model built on the queue.
    ArchiveStatus RequestItemModel(int32_t itemId, int32_t amount, AssetHandle& handle) override
    {
        // Without its pointers this answers Pending, so a stack keeps waiting and does not take
        // the model for missing.
        if (registry == nullptr || models == nullptr)
            return ArchiveStatus::Pending;
        return DefinitionModels::RequestItemModelForAmount(*registry, *models, itemId, amount, handle);
    }

    // Both pointers are borrowed from the fixture, which sets them in SetUp.
    const ConfigDefinitions* registry = nullptr;
    const ModelRequestContext* models = nullptr;
};

// Lets a marker fill its own empty model from the served file. The model's modelId says which
// file, so it must be set before the marker's first update.
class ServedMarkerServices final : public FakeWorldServices<MarkerServices> {
public:
    SceneRef CurrentScene() override { return scene; }
    ArchiveStatus LoadModelData(Model& model) override
    {
        // Counts attempts, including those answered Pending, so a test compares the count before
        // and after a step and does not expect 1.
        ++loads;
        return BuildServedModel(*files, *materials, model.modelId, model);
    }

    SceneRef scene;
    ModelFileSource* files = nullptr;
    const MaterialTable* materials = nullptr;
    int32_t loads = 0;
};

// Gives the hint manager arrow models built from the served files and icons cut from the served
// sprite. Both arrive over several frames, so an early request can come back empty-handed.
class ServedHintServices final : public FakeWorldServices<HintServices> {
public:
    SceneRef CurrentScene() override { return scene; }
    bool RendererReady() const override { return true; }
    ArchiveStatus LoadArrowModel(int32_t group, SharedPtr<Model>& out) override
    {
        // Each attempt starts with a new model, and out is assigned once the model is complete. A
        // pending or failed attempt leaves the caller's pointer as it was.
        SharedPtr<Model> model = MakeHeapShared<Model>();
        const ArchiveStatus status = BuildServedModel(*files, *materials, group, *model);
        if (status == ArchiveStatus::Ready)
            out = model;
        return status;
    }
    // Frame `index` of the served hint sprite.
    bool HintIcon(int32_t index, WorldIcon& out) override
    {
        // The sprite is null until its data has arrived. The index comes from the server, so it is
        // checked for negative values before the cast to size_t, which would turn -1 into a huge
        // number.
        SharedPtr<SharedSprite> sprite = sprites->Load(spriteId, true);
        if (!sprite || index < 0 || size_t(index) >= sprite->frames.size())
            return false;
        const SpriteFrame& frame = sprite->frames[size_t(index)];
        // The icon refers to the frame's place in the atlas and carries the frame's own size,
        // which the canvas checks compare with the served sizes.
        out = WorldIcon {frame.entry, frame.width, frame.height};
        return true;
    }

    SceneRef scene;
    ModelFileSource* files = nullptr;
    const MaterialTable* materials = nullptr;
    SpriteCache* sprites = nullptr;
    // Replaced by the served sprite's id in SetUp.
    int32_t spriteId = -1;
};

// The characters a hint can point at. An NPC index missing from the map gives null, which is how a
// test has a hint arrive before its NPC. Characters are borrowed, and each has the same height of
// 200.
class Characters final : public HintTargets {
public:
    SceneEntity* LocalCharacter() override { return local; }
    SceneEntity* FindNpc(int32_t index) override
    {
        // Uses find and not operator[], which would insert a null entry for each index asked
        // about.
        const auto found = npcs.find(index);
        return found == npcs.end() ? nullptr : found->second;
    }
    SceneEntity* FindPlayer(int32_t) override { return nullptr; }
    float CharacterHeight(SceneEntity&) override { return 200.0f; }

    SceneEntity* local = nullptr;
    std::map<int32_t, SceneEntity*> npcs;
};

// A view whose projection maps 4,000 world units to the viewport, as overlays see it.
ViewedSubmission OverlayView()
{
    // The loop writes elements 0, 5 and 10, the first three of the diagonal, so a world coordinate
    // of 2000 is scaled to 0.5. The overlay flag is what the marker and hint icons are submitted
    // under.
    ViewedSubmission submission;
    submission.view.flags = WorldViewInfo::kFlagOverlay;
    submission.view.viewportWidth = 800;
    submission.view.viewportHeight = 600;
    for (int32_t axis = 0; axis < 3; ++axis)
        submission.view.viewProjection.m[axis * 5] = 1.0f / 4000.0f;
    return submission;
}

// Builds the whole client path from served archives to scene entities: the tree's store feeds the
// registry, the model files and the texture groups, the queue builds models from them, and the
// service objects hand the results to the entities. Many links are plain pointers, so TearDown
// takes the chain apart by hand instead of leaving it to the order of the members.
class WorldAdditionsServed : public OneSceneFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since it makes the scene that the services and nodes below
        // refer to.
        OneSceneFixture::SetUp();
        VarTypeRegistry::Build();
        SetModelRenderingEnabled(true);
        device = test::MakeServedDevice();
        ASSERT_NE(device, nullptr);

        // Starts the server and fills home with the directory that TearDown removes. The list
        // names the archives these tests read.
        tree = test::ServeEntitiesTree(server, home, "additions",
                                       {kModelArchive, kSpriteArchive, kMainArchive, kLastArchive, kItemArchive});
        ASSERT_TRUE(tree && tree->store);
        // The record source reads from the tree's store and the registry reads through the record
        // source, so they are built in this order and released in reverse.
        records = std::make_unique<StoreRecordSource>(*tree->store);
        registry = test::LoadServedRegistry(
            *tree, *records, {kMainArchive, kLastArchive, kItemArchive}, &language);
        ASSERT_TRUE(registry->IsFullyLoaded());

        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        files = std::make_unique<ArchiveModelFiles>(*tree->store, *tree->handles.Find(kModelArchive));
        renderer.materials = &materials;
        // The context holds plain pointers to the renderer, queue and files, so it is of no use
        // once TearDown has released them.
        models = ModelRequestContext {&renderer, queue.get(), files.get()};
        groups = std::make_unique<ArchiveTextureGroups>(*tree->store, nullptr, nullptr, nullptr,
                                                        tree->handles.Find(kSpriteArchive));
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits {4, 256});
        atlas->Attach(nullptr);
        sprites = std::make_unique<SpriteCache>(*groups, *atlas);

        // From here on the services reach the served content. An entity made earlier would find
        // null pointers in them.
        stackServices.registry = registry.get();
        stackServices.models = &models;
        markerServices.scene = scene;
        markerServices.files = files.get();
        markerServices.materials = &materials;
        hintServices.scene = scene;
        hintServices.files = files.get();
        hintServices.materials = &materials;
        hintServices.sprites = sprites.get();
        hintServices.spriteId = Expected()["hintSprite"]["id"].asInt();
    }

    // Also runs when an ASSERT in SetUp has stopped halfway, which is why the registry and atlas
    // are tested for null before use. Entities go first, then the loaders they drew from, then the
    // server and the device.
    void TearDown() override
    {
        // The hint manager goes before the characters, because its icons and arrows hang on the
        // characters' nodes.
        hints.reset();
        markers.clear();
        followers.clear();
        paths.clear();
        stacks.clear();
        // Released while the queue still exists, since these handles belong to requests made on
        // it.
        itemHandles.clear();
        characters.clear();
        // The services are members and live on past this function. Without this they would still
        // refer to the scene while the base fixture takes it down.
        markerServices.scene = SceneRef();
        hintServices.scene = SceneRef();
        if (registry) {
            // The item type's resources keep the models built for items, so they are emptied
            // before the queue and the registry go.
            if (DefinitionTypeManager* manager = registry->Manager(kItemType))
                manager->FrontEnd().ClearResources();
        }
        // The sprite cache was built on the atlas and the texture groups, so it is released before
        // both.
        sprites.reset();
        if (atlas)
            atlas->Reset();
        atlas.reset();
        groups.reset();
        queue.reset();
        registry.reset();
        records.reset();
        files.reset();
        tree.reset();
        server.Stop();
        // The error_code form reports a failed removal through the variable and not by throwing,
        // so cleanup carries on to the device.
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        // Last before the base fixture, after the entities, models and atlas that used the device
        // have been released.
        RenderDevice::DestroySingleton();
        OneSceneFixture::TearDown();
    }

    // One client frame: the frame clock, the store and the queue, then the condition.
    bool Tick(const std::function<bool()>& condition) { return test::TickServed(*tree, queue.get(), condition); }

    // Makes a stack at the corner of a tile of 512 units. Tile (3, 4) starts at (1536, 2048), and
    // its centre lies 256 further on each axis. The fixture keeps a reference until TearDown.
    SharedPtr<ItemStackEntity> Stack(int32_t tileX, int32_t tileZ)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        stacks.push_back(ItemStackEntity::Make(node, scene, &stackServices, 0,
                                               {float(tileX * 512), 0.0f, float(tileZ * 512)}));
        return stacks.back();
    }

    // What the world update does for a shown entry without a model: the item's model request
    // until Ready, then an instance sharing the built geometry, finished for drawing.
    void GiveServedModel(ItemStackEntry& entry)
    {
        // Points at the registry's own reference to the item, which is empty until the record has
        // loaded, so the wait below checks both the pointer and what it holds.
        const SharedRef<ItemDefinition>* item = nullptr;
        ASSERT_TRUE(Tick([&] {
            item = registry->GetForTypeIndex<ItemDefinition>(kItemType, entry.itemId);
            return item != nullptr && *item;
        }));
        // Each handle is allocated on its own, so the reference taken here stays valid when the
        // vector grows.
        itemHandles.push_back(std::make_unique<AssetHandle>());
        AssetHandle& handle = *itemHandles.back();
        // Requests for the same item share this set, so a model already built for it can be found
        // again.
        ResourceSet& resources = registry->Manager(kItemType)->FrontEnd().resources[0];
        ASSERT_TRUE(Tick([&] {
            return DefinitionModels::RequestItemModel(**item, resources, models, handle) == ArchiveStatus::Ready;
        }));
        SharedPtr<Model> source = handle.GetModel();
        ASSERT_TRUE(source);
        // The model can already be finished by an earlier use. It is taken through the remaining
        // steps once, before an instance shares its geometry.
        if (source->state != ModelState::Finalised) {
            source->CompileGeometry();
            source->QuantisePartPositions();
            ASSERT_TRUE(source->Finalise());
        }
        ASSERT_TRUE(CreateModelInstance(entry.model, *source, ModelCopyMode::ShareGeometry));
        // The instance has its own state, so it is marked finished separately from its source.
        entry.model->state = ModelState::Finalised;
    }

    // A character whose node hangs on the scene root. The fixture owns it, and the tests keep
    // plain pointers that hold until TearDown.
    SceneEntity* Character(const Vector3f& at)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        characters.push_back(std::make_unique<SceneEntity>(node, scene, int32_t(EntityKind::NonPlayerCharacter), 0));
        // Lets code that starts from the node find the entity.
        node->owner = characters.back().get();
        node->SetLocalPosition(at);
        return characters.back().get();
    }

    RenderDevice* device = nullptr;
    std::string home;
    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> tree;
    std::unique_ptr<StoreRecordSource> records;
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    std::unique_ptr<AssetRequestQueue> queue;
    MaterialTable materials;
    ModelRenderContext renderer;
    std::unique_ptr<ArchiveModelFiles> files;
    ModelRequestContext models;
    std::unique_ptr<ArchiveTextureGroups> groups;
    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<SpriteCache> sprites;

    ServedStackServices stackServices;
    ServedMarkerServices markerServices;
    ServedHintServices hintServices;
    // Points into characters below, so the two are meant to be used within one test body.
    Characters targets;
    std::vector<std::unique_ptr<AssetHandle>> itemHandles;
    std::vector<SharedPtr<ItemStackEntity>> stacks;
    std::vector<std::unique_ptr<MarkerEntity>> markers;
    std::vector<std::unique_ptr<ModelEntity>> paths;
    std::vector<std::unique_ptr<FollowerModelEntity>> followers;
    std::vector<std::unique_ptr<SceneEntity>> characters;
    std::unique_ptr<HintManager> hints;
};

// The served item records give the stack its order, which items show, where they lie and the
// kept flags: value, stackable (opcode 11), random spot (opcode 157) and the flag that opcode 15
// and a nonzero opcode-96 byte clear.
TEST_F(WorldAdditionsServed, ItemStacksOrderPlaceAndDrawTheServedItems)
{
    for (const char* name : {"coins", "sword", "cup"}) {
        const Json::Value& expected = Expected()["items"][name];
        ItemStackTraits traits;
        // The first attempts can fail while the record is still being fetched, so each one is a
        // frame of its own. The traits are compared once a read has succeeded.
        ASSERT_TRUE(Tick([&] { return ReadItemStackTraits(*registry, expected["id"].asInt(), traits); })) << name;
        EXPECT_EQ(traits.value, expected["value"].asInt()) << name;
        EXPECT_EQ(traits.stackable, expected["stackable"].asInt() == 1) << name;
        EXPECT_EQ(traits.randomPlacement, expected["random"].asInt() == 1) << name;
        EXPECT_EQ(traits.flag, expected["flag"].asInt() == 1) << name;
    }

    // A height other than 0 shows that the stack really read the ground, since the stacks are made
    // at height 0.
    const int32_t ground = 96;
    (void)FlatGroundSquare(scene, 0, 0, ground);
    const int32_t coins = ItemId("coins"), sword = ItemId("sword"), cup = ItemId("cup");
    SharedPtr<ItemStackEntity> stack = Stack(3, 4);
    // 30 coins count 2 x 31 = 62, the sword 40, 5 coins 12, each cup 5.
    stack->AddEntry(cup, 1);
    stack->AddEntry(coins, 30);
    stack->AddEntry(sword, 1);
    stack->AddEntry(coins, 5);
    stack->AddEntry(cup, 1);
    stack->OrderLayers();
    ASSERT_TRUE(stack->IsOrdered());
    std::vector<int32_t> order;
    for (const ItemStackEntry& entry : stack->Entries())
        order.push_back(entry.amount * 100 + entry.itemId);
    // Amount and item are packed into one number, so 30 coins become 3000 plus the coins' id. The
    // two piles of coins and the two cups stay separate entries, and the order is not that of
    // adding.
    EXPECT_EQ(order, (std::vector<int32_t> {3000 + coins, 100 + sword, 500 + coins, 100 + cup, 100 + cup}));
    // Five entries, but one shown for each different item.
    ASSERT_EQ(stack->VisibleEntries().size(), 3u);
    for (ItemStackEntry& entry : stack->VisibleEntries())
        GiveServedModel(entry);

    stack->Update(nullptr, 1, Matrix44 {});
    ASSERT_TRUE(stack->IsPlaced());
    EXPECT_EQ(stack->PlacedHeight(), float(ground));
    // The middle of tile (3, 4), which is (1792, 2304).
    const float centreX = 3 * 512 + 256.0f, centreZ = 4 * 512 + 256.0f;
    std::map<int32_t, int32_t> resolved;
    for (const ItemStackEntry& entry : stack->VisibleEntries()) {
        resolved[entry.itemId] = entry.resolved;
        // Elements 12, 13 and 14 of the matrix are the translation in x, y and z.
        const float dx = entry.matrix.m[12] - centreX, dz = entry.matrix.m[14] - centreZ;
        // The coins' record asks for a random spot, so their place is checked against a range. The
        // others must lie exactly at the centre.
        if (entry.itemId == coins) {
            EXPECT_LE(std::fabs(dx), 64.0f);
            EXPECT_LE(std::fabs(dz), 64.0f);
        } else {
            EXPECT_FLOAT_EQ(dx, 0.0f) << entry.itemId;
            EXPECT_FLOAT_EQ(dz, 0.0f) << entry.itemId;
        }
        EXPECT_FLOAT_EQ(entry.matrix.m[13], float(ground) + ItemStackEntity::kLift)
            << "its origin fitted to the flat ground, then lifted: " << entry.itemId;
    }
    // Three keys also confirm that the shown entries are three different items, since a repeated
    // item would have overwritten its own key.
    EXPECT_EQ(resolved, (std::map<int32_t, int32_t> {{coins, 1}, {sword, 0}, {cup, 1}}));

    ViewedSubmission main;
    stack->SubmitForRender(main);
    EXPECT_EQ(stackServices.submitted.size(), 3u);
    // The recorded submissions add up over calls, so they are cleared before the shadow view is
    // tried.
    stackServices.submitted.clear();
    ViewedSubmission shadow;
    shadow.view.flags = WorldViewInfo::kFlagShadow;
    stack->SubmitForRender(shadow);
    EXPECT_TRUE(stackServices.submitted.empty());

    // The served random-placement switch spreads the coins of many tiles, each within 64 units
    // of its tile centre.
    int32_t offCentre = 0;
    // Fills a block of 8 by 5 tiles: i = 13 is tile (5, 1), for example.
    for (int32_t i = 0; i < 40; ++i) {
        SharedPtr<ItemStackEntity> loose = Stack(i % 8, i / 8);
        loose->AddEntry(coins, 1);
        loose->OrderLayers();
        // Borrows a model that is already built, so that 40 stacks need no requests of their own.
        loose->VisibleEntries()[0].model = stack->VisibleEntries()[0].model;
        loose->Update(nullptr, 1, Matrix44 {});
        ASSERT_TRUE(loose->IsPlaced()) << i;
        const Matrix44& m = loose->VisibleEntries()[0].matrix;
        const float dx = m.m[12] - float((i % 8) * 512 + 256), dz = m.m[14] - float((i / 8) * 512 + 256);
        EXPECT_LE(std::fabs(dx), 64.0f) << i;
        EXPECT_LE(std::fabs(dz), 64.0f) << i;
        if (std::fabs(dx) > 1.0f || std::fabs(dz) > 1.0f)
            ++offCentre;
    }
    // Spots are random and a few may fall within a unit of the centre, so up to nine of the 40 are
    // allowed there.
    EXPECT_GT(offCentre, 30) << "random spots, not the centre";
}

// The world tick's pass over the kept stacks asks the registry for the served item records'
// models, built on the queue, and gives every shown entry an instance of its own: the cube for
// the coins and the cup, the character for the sword. A stack outside the kept region asks for
// nothing.
TEST_F(WorldAdditionsServed, TheTickGivesTheShownItemsTheServedModels)
{
    TileEntityRegistry kept(&manager, &stackServices);
    // Tiles up to 20 on each axis make up the region, so the stack at x = 3 is inside and the one
    // at x = 30 is not.
    kept.maxX = 20;
    kept.maxZ = 20;
    const int32_t coins = ItemId("coins"), sword = ItemId("sword"), cup = ItemId("cup");
    // The records are read before anything is added, because ordering a stack needs the items'
    // traits.
    for (int32_t id : {coins, sword, cup})
        ASSERT_TRUE(Tick([&] {
            ItemStackTraits traits;
            return ReadItemStackTraits(*registry, id, traits);
        }));
    // The two adds that follow name the same tile and join this stack, which is why it shows three
    // entries below.
    ItemStackEntity* stack = ItemStackEntity::Add(kept, {0, 3, 4}, cup, 1);
    ASSERT_NE(stack, nullptr);
    (void)ItemStackEntity::Add(kept, {0, 3, 4}, coins, 30);
    (void)ItemStackEntity::Add(kept, {0, 3, 4}, sword, 1);
    // Changed before the far stack is added, so that a stack beyond maxX is kept at all and can
    // show that the tick passes over it.
    kept.regionKind = TileEntityRegistry::kKeepOutside;
    ItemStackEntity* far = ItemStackEntity::Add(kept, {0, 30, 4}, sword, 1);
    ASSERT_NE(far, nullptr);
    ASSERT_EQ(stack->VisibleEntries().size(), 3u);

    // Runs once per frame until each shown entry has its model. Models arrive one by one, so a
    // single tick is not expected to be enough.
    const auto allShown = [&] {
        kept.TickStacks();
        for (const ItemStackEntry& entry : stack->VisibleEntries())
            if (!entry.model)
                return false;
        return true;
    };
    ASSERT_TRUE(Tick(allShown)) << "the shown items' models did not arrive";
    // Each shows the bounds of its item's model file.
    const std::map<int32_t, const char*> models {{coins, "cube"}, {sword, "character"}, {cup, "cube"}};
    for (const ItemStackEntry& entry : stack->VisibleEntries()) {
        SCOPED_TRACE(entry.itemId);
        // The bounds are stored as minimum x, y, z and then maximum x, y, z, so index 0 is the
        // minimum x and index 4 the maximum y.
        const Json::Value& bounds = Expected()["models"][models.at(entry.itemId)]["bounds"];
        EXPECT_FLOAT_EQ(entry.model->bounds.min.x, bounds[0].asFloat());
        EXPECT_FLOAT_EQ(entry.model->bounds.max.y, bounds[4].asFloat());
        ASSERT_TRUE(entry.loading.GetModel());
        // The handle keeps the shared model and the entry gets an instance, so entries showing the
        // same cube do not share one object.
        EXPECT_NE(entry.model.Get(), entry.loading.GetModel().Get()) << "an instance of its own";
        EXPECT_FALSE(entry.model->meshParts.IsEmpty());
    }
    EXPECT_FALSE(far->VisibleEntries()[0].model);
    // Looks at the handle as well, because a missing model alone could also mean a request still
    // under way.
    EXPECT_FALSE(far->VisibleEntries()[0].loading.HoldsAnything());
}

// A marker builds its empty model from the served file and draws it with the served icon; a
// model path's followers show an instance of a served model at their points.
TEST_F(WorldAdditionsServed, MarkersAndModelPathsShowTheServedModels)
{
    (void)FlatGroundSquare(scene, 0, 0, 50);
    SceneNode* node = Node();
    scene->Root()->AddChild(*node);
    markers.push_back(std::make_unique<MarkerEntity>(node, scene, &markerServices, 0, markerServices.now));
    MarkerEntity& marker = *markers.back();
    // The marker is handed a model with an id and no content, and the test keeps its own reference
    // to watch the state change as updates fill it.
    SharedPtr<Model> empty = MakeHeapShared<Model>();
    empty->InitEmpty();
    empty->modelId = Expected()["markerModel"].asInt();
    marker.SetModel(empty);
    marker.SetAnchorPosition({1000.0f, 0.0f, 1200.0f});
    EXPECT_FLOAT_EQ(marker.Node()->GetWorldPosition().y, 50.0f) << "on the known ground";
    // Each update asks the services for the model data again until BuildServedModel marks the
    // model finalised.
    ASSERT_TRUE(Tick([&] {
        marker.Update(nullptr, 0, Matrix44 {});
        return empty->state == ModelState::Finalised;
    }));
    // Taken as a baseline, since the number of attempts depends on how many frames the file took.
    const int32_t loads = markerServices.loads;
    marker.Update(nullptr, 0, Matrix44 {});
    EXPECT_EQ(markerServices.loads, loads) << "a built model is not fetched again";
    EXPECT_GT(empty->meshParts.Size(), 0u);

    WorldIcon icon;
    ASSERT_TRUE(Tick([&] { return hintServices.HintIcon(0, icon); }));
    marker.SetIcon(icon);
    // The marker was made at the services' earlier time. Moving the clock to the end of the
    // appearing period gives the icon its full opacity, seen below as 0xFF in the low byte of the
    // colour.
    markerServices.now = MarkerEntity::kAppearMs;
    ViewedSubmission view = OverlayView();
    marker.SubmitForRender(view);
    ASSERT_EQ(markerServices.canvas.draws.size(), 1u);
    const Json::Value& size = Expected()["hintSprite"]["sizes"][0];
    EXPECT_EQ(markerServices.canvas.draws[0].width, size[0].asInt());
    EXPECT_EQ(markerServices.canvas.draws[0].height, size[1].asInt());
    EXPECT_EQ(markerServices.canvas.draws[0].colour & 0xFFu, 0xFFu) << "appeared";
    ASSERT_EQ(markerServices.submitted.size(), 1u);
    EXPECT_EQ(markerServices.submitted[0], empty.Get());

    // A model path of three points, each follower with an instance of the served model.
    SceneNode* pathNode = Node();
    scene->Root()->AddChild(*pathNode);
    paths.push_back(std::make_unique<ModelEntity>(pathNode, scene, 0, nullptr));
    ModelEntity& path = *paths.back();
    path.SetModelId(Expected()["arrowModel"].asInt());
    SharedPtr<Model> pathModel = MakeHeapShared<Model>();
    // The test builds the path's model itself, retrying with the same empty model until the file
    // is there.
    ASSERT_TRUE(Tick([&] {
        return BuildServedModel(*files, materials, path.ModelId(), *pathModel) == ArchiveStatus::Ready;
    }));
    path.SetModel(pathModel);
    // The points lie at x = 256, 768 and 1280. The list is completed before any follower is made,
    // because followers keep pointers into it that growth could invalidate.
    for (int32_t i = 0; i < 3; ++i) {
        ModelPathPoint point;
        point.node = Node();
        scene->Root()->AddChild(*point.node);
        point.position = {float(i * 512 + 256), 50.0f, 256.0f};
        point.height = 10.0f;
        path.Points().PushBack(point);
    }
    for (ModelPathPoint& point : path.Points()) {
        SharedPtr<Model> instance;
        ASSERT_TRUE(CreateModelInstance(instance, *pathModel, ModelCopyMode::ShareGeometry));
        // The follower gets the addresses of the point's position and height, not copies, so the
        // point must outlive it.
        followers.push_back(std::make_unique<FollowerModelEntity>(point.node, scene, &markerServices, 0, instance,
                                                                  &point.position, &point.height));
        point.node->owner = followers.back().get();
        followers.back()->Update(nullptr, 0, Matrix44 {});
        EXPECT_FLOAT_EQ(instance->worldMatrix.m[12], point.position.x);
        // The point's height is added to its position: 50 + 10.
        EXPECT_FLOAT_EQ(instance->worldMatrix.m[13], 60.0f);
        EXPECT_EQ(instance->meshParts.Size(), pathModel->meshParts.Size());
    }
    // The followers go first, since they point at the nodes, positions and heights that
    // ReleasePoints gives up.
    followers.clear();
    path.ReleasePoints();
    EXPECT_TRUE(path.Points().IsEmpty());
}

// A hint at an NPC that does not exist yet waits; once it does, its icon is a frame of the
// served sprite over the NPC and its arrow the served model hung on the local character. Bad
// server values neither crash nor draw, and a mode change leaves nothing.
TEST_F(WorldAdditionsServed, HintsUseTheServedIconsAndArrowModels)
{
    // The manager keeps working through these two objects, so changing targets later changes what
    // its next tick finds.
    hints = std::make_unique<HintManager>(hintServices, targets);
    targets.local = Character({0.0f, 0.0f, 0.0f});
    HintRequest request;
    request.slot = 2;
    request.targetType = int32_t(HintTargetType::Npc);
    request.targetIndex = 7;
    request.iconIndex = 1;
    request.arrowModel = Expected()["arrowModel"].asInt();
    // A request is accepted although its target is missing. It stays pending in its slot and is
    // tried again by later ticks.
    ASSERT_TRUE(hints->Request(request));
    hints->Tick();
    EXPECT_EQ(hints->Icon(2), nullptr) << "waits for the NPC";
    EXPECT_EQ(hints->PendingRequest(2).slot, 2);

    // Nothing is requested again: the next tick finds NPC 7 and turns the pending request into
    // entities. At x = 2000 the NPC is inside the overlay view, scaled to 0.5.
    targets.npcs[7] = Character({2000.0f, 0.0f, 0.0f});
    hints->Tick();
    ASSERT_NE(hints->Icon(2), nullptr);
    ASSERT_NE(hints->Arrow(2), nullptr);
    // The icon follows the target and the arrow follows the player, so their nodes have different
    // parents.
    EXPECT_EQ(hints->Icon(2)->Node()->parent, targets.npcs[7]->Node());
    EXPECT_EQ(hints->Arrow(2)->Node()->parent, targets.local->Node());
    // The arrow entity exists before its model does. The hint tick repeats the model request each
    // frame until an instance can be made.
    ASSERT_TRUE(Tick([&] {
        hints->Tick();
        return bool(hints->Arrow(2)->Instance());
    }));
    EXPECT_GT(hints->Arrow(2)->Instance()->meshParts.Size(), 0u);

    ViewedSubmission view = OverlayView();
    HintIconEntity& icon = *hints->Icon(2);
    icon.SubmitForRender(view); // places it
    ASSERT_TRUE(Tick([&] {
        // Cleared on each attempt, so what is checked afterwards comes from a single submission,
        // the first one in which the sprite was available.
        hintServices.canvas.draws.clear();
        icon.SubmitForRender(view);
        return !hintServices.canvas.draws.empty();
    }));
    // Size 1 and not 0, because the request asked for icon index 1.
    const Json::Value& size = Expected()["hintSprite"]["sizes"][1];
    EXPECT_EQ(hintServices.canvas.draws[0].width, size[0].asInt());
    EXPECT_EQ(hintServices.canvas.draws[0].height, size[1].asInt());
    hints->Arrow(2)->SubmitForRender(view);
    // One submission in total: the icon goes to the canvas and adds no model.
    ASSERT_EQ(hintServices.submitted.size(), 1u);
    EXPECT_EQ(hintServices.submitted[0], hints->Arrow(2)->Instance().Get());

    // An icon index past the served frames shows nothing; slot 8 is refused.
    request.slot = 3;
    // HintIcon answers false for this index. The request itself is still valid, so the icon entity
    // is made and merely has nothing to draw.
    request.iconIndex = 1000;
    request.arrowModel = -1;
    ASSERT_TRUE(hints->Request(request));
    hints->Tick();
    ASSERT_NE(hints->Icon(3), nullptr);
    hints->Icon(3)->SubmitForRender(view);
    // The submission before this places the icon, as for slot 2. Clearing the canvas leaves the
    // second one as the draw that is checked.
    hintServices.canvas.draws.clear();
    hints->Icon(3)->SubmitForRender(view);
    EXPECT_TRUE(hintServices.canvas.draws.empty());
    request.slot = 8;
    EXPECT_FALSE(hints->Request(request));

    hints->OnModeChanged(10);
    for (int32_t slot = 0; slot < HintManager::kSlots; ++slot) {
        EXPECT_EQ(hints->Icon(slot), nullptr);
        EXPECT_EQ(hints->Arrow(slot), nullptr);
    }
    // The hints' nodes must have left the characters' nodes too, which null slots alone would not
    // show.
    EXPECT_EQ(targets.local->Node()->ChildCount(), 0u);
    EXPECT_EQ(targets.npcs[7]->Node()->ChildCount(), 0u);
}

} // namespace
} // namespace hvn
