// Non-player characters on content served by tools/archive_server.py from the tree of
// tools/world_content.py scene-entities: their definitions and movement set come through the real
// definition registry over the archive store, their two models from the models archive through the
// client's character services (built on the asset queue and cached with the character type), and
// the movement set's standing animation plays through the sequence manager and the animation
// source on the animated model, ticked as the world ticks them.

#include "handlers/RegistryCharacterServices.h"

#include "ServedEntitiesSupport.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"

#include "archive/ModelArchive.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/ThreadPool.h"
#include "definitions/AnimationSetDefinition.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/StoreRecordSource.h"
#include "definitions/TransformableDefinition.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "models/Model.h"
#include "models/requests/AnimationCaches.h"
#include "models/requests/DefinitionAnimationSource.h"
#include "models/requests/DefinitionModels.h"
#include "scene/CharacterFixture.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneObjectState.h"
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

constexpr uint32_t kSequenceType = 12;
constexpr uint32_t kMainArchive = uint32_t(ConfigDefinitions::kMainArchive);
constexpr uint32_t kLastArchive = 57;
constexpr uint32_t kCharacterArchive = 18;
constexpr uint32_t kSequenceArchive = 20;
constexpr uint32_t kSpriteArchive = 8;


const Json::Value& Expected() { return test::ServedEntitiesExpected(); }

const Json::Value& Character(const char* name) { return Expected()["characters"][name]; }

class ClientVariables final : public VariantSelector {
public:
    int32_t VariableValue(int32_t id) override { return values.contains(id) ? values[id] : 0; }
    int32_t VariableBitValue(int32_t) override { return 0; }
    std::map<int32_t, int32_t> values;
};

class RecordingTarget final : public SceneDrawTarget {
public:
    void DrawModel(Model& model) override { drawn.push_back(&model); }
    int32_t DrawAttached(ParticleBatch&) override { return 0; }
    std::vector<Model*> drawn;
};

class CharactersServed : public CharacterFixture {
protected:
    void SetUp() override
    {
        CharacterFixture::SetUp();
        VarTypeRegistry::Build();
        SetModelRenderingEnabled(true);
        device = test::MakeServedDevice();
        ASSERT_NE(device, nullptr);

        tree = test::ServeEntitiesTree(server, home, "characters",
                                       {AnimationArchives::kBaseArchive, kModelArchive,
                                        AnimationArchives::kFrameArchive, AnimationArchives::kSkeletalArchive,
                                        kMainArchive, kLastArchive, kCharacterArchive, kSequenceArchive,
                                        kSpriteArchive});
        ASSERT_TRUE(tree && tree->store);
        records = std::make_unique<StoreRecordSource>(*tree->store);
        registry = test::LoadServedRegistry(
            *tree, *records, {kMainArchive, kLastArchive, kCharacterArchive, kSequenceArchive}, &language);
        ASSERT_TRUE(registry->IsFullyLoaded());

        archives = std::make_unique<StoreAnimationArchives>(
            *tree->store, *tree->handles.Find(AnimationArchives::kBaseArchive),
            *tree->handles.Find(AnimationArchives::kFrameArchive),
            *tree->handles.Find(AnimationArchives::kSkeletalArchive));
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        pool.Init(2, "CharactersE2E");
        auto* sequences = dynamic_cast<SequenceDefinitionManager*>(registry->Manager(kSequenceType));
        ASSERT_NE(sequences, nullptr);
        animations = std::make_unique<DefinitionAnimationSource>(
            *sequences, AnimatedMeshContext::Of(*sequences, *queue, *archives, &pool));
        files = std::make_unique<ArchiveModelFiles>(*tree->store, *tree->handles.Find(kModelArchive));
        renderer.materials = &materials;
        models = ModelRequestContext {&renderer, queue.get(), files.get()};
        services = std::make_unique<RegistryCharacterServices>([this] { return registry.get(); }, models, nullptr);
        lookup = std::make_unique<RegistryCharacterDefinitions>(registry.get());
        groups = std::make_unique<ArchiveTextureGroups>(*tree->store, nullptr, nullptr, nullptr,
                                                        tree->handles.Find(kSpriteArchive));
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits {4, 256});
        atlas->Attach(nullptr);
        sprites = std::make_unique<SpriteCache>(*groups, *atlas);
        icons = std::make_unique<SpriteCacheIcons>(*sprites);
    }

    void TearDown() override
    {
        characters.clear();
        icons.reset();
        sprites.reset();
        if (atlas)
            atlas->Reset();
        atlas.reset();
        groups.reset();
        services.reset();
        animations.reset();
        if (registry) {
            if (DefinitionTypeManager* manager = registry->Manager(RegistryCharacterServices::kCharacterType))
                manager->FrontEnd().ClearResources();
        }
        pool.Shutdown();
        queue.reset();
        archives.reset();
        lookup.reset();
        registry.reset();
        records.reset();
        files.reset();
        tree.reset();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        RenderDevice::DestroySingleton();
        CharacterFixture::TearDown();
    }

    // One client frame: the frame clock, the store and the queue, then the condition.
    bool Tick(const std::function<bool()>& condition) { return test::TickServed(*tree, queue.get(), condition); }

    // A character of the served definition standing at tile (20, 20), animated by the served
    // sequences.
    NonPlayerCharacter& Served(int32_t index, int32_t definitionId)
    {
        NonPlayerCharacter& npc = Npc(index, 20 * 512.0f, 20 * 512.0f);
        npc.definitions = lookup.get();
        npc.variables = &variables;
        npc.services = services.get();
        npc.EnableAnimation(*animations, &tickets, nullptr);
        npc.SetDefinitionId(definitionId);
        return npc;
    }

    // One world tick of the character as the world update runs it: movement, the per-tick update
    // and the state update.
    void WorldTick(NonPlayerCharacter& npc)
    {
        ++tick;
        services->BeginFrame(tick, 0.02f);
        npc.currentTick = tick;
        (void)npc.Tick(tick);
        npc.Update(tick, tick, uint64_t(tick) * 20);
        (void)npc.UpdateState(tick, tick, uint64_t(tick) * 20);
    }

    RenderDevice* device = nullptr;
    std::string home;
    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> tree;
    std::unique_ptr<StoreRecordSource> records;
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    std::unique_ptr<StoreAnimationArchives> archives;
    std::unique_ptr<AssetRequestQueue> queue;
    ThreadPool pool;
    std::unique_ptr<DefinitionAnimationSource> animations;
    MaterialTable materials;
    ModelRenderContext renderer;
    std::unique_ptr<ArchiveModelFiles> files;
    ModelRequestContext models;
    CompletionTicketRegistry tickets;
    std::unique_ptr<RegistryCharacterServices> services;
    std::unique_ptr<RegistryCharacterDefinitions> lookup;
    ClientVariables variables;
    std::unique_ptr<ArchiveTextureGroups> groups;
    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<SpriteCache> sprites;
    std::unique_ptr<SpriteCacheIcons> icons;
    int32_t tick = 0;
};

// The served guard: its record gives the name, size, turn rate, height, icons and movement set; the
// movement set comes from the registry with its height and standing animation; both model lists
// are built from the served model file and cached with the character type under the record's id;
// the standing animation plays on the animated model, which the character then shows, bounds
// and draws; a device reset drops the shown model and the next ticks build it again.
TEST_F(CharactersServed, TheGuardLoadsItsDefinitionModelsAndMovementSetAndStandsAnimated)
{
    const Json::Value& expected = Character("guard");
    NonPlayerCharacter& npc = Served(1, expected["id"].asInt());
    ASSERT_TRUE(Tick([&] {
        WorldTick(npc);
        return bool(npc.ActiveDefinition());
    }));
    EXPECT_STREQ(npc.Name().CStr(), expected["name"].asCString());
    EXPECT_EQ(npc.Size(), expected["size"].asInt());
    EXPECT_NEAR(npc.turnRate, float(M_PI / 4), 1e-6f) << "a turn value of 256 is an eighth of a turn a tick";
    EXPECT_EQ(npc.GetMovementSetId(), expected["movementSet"].asInt());
    EXPECT_EQ(npc.GetHeight(), expected["height"].asInt()) << "the definition's height comes first";

    // The icon list: slots 0 and 2 take frames 0 and 1 of the served sprite (16 x 12 and 8 x 6),
    // the slot between them and the five after stay empty.
    ASSERT_EQ(npc.IconSlots().size(), NonPlayerCharacter::kIconSlots);
    const Json::Value& iconSizes = Expected()["hintSprite"]["sizes"];
    ASSERT_TRUE(Tick([&] {
        npc.UpdateIconSprites(*icons);
        return npc.IconSlots()[0].width != 0;
    }));
    const Json::Value& slots = expected["icons"];
    for (size_t i = 0; i < NonPlayerCharacter::kIconSlots; ++i) {
        const SpriteFrame& slot = npc.IconSlots()[i];
        const int32_t frame = i < slots.size() ? slots[Json::ArrayIndex(i)][1].asInt() : -1;
        EXPECT_EQ(slot.width, frame == -1 ? 0 : iconSizes[frame][0].asInt()) << i;
        EXPECT_EQ(slot.height, frame == -1 ? 0 : iconSizes[frame][1].asInt()) << i;
        EXPECT_EQ(bool(slot.entry), frame != -1) << i;
    }

    const Json::Value& movement = Expected()["movementSet"];
    const AnimationSetDefinition* set = npc.ResolveMovementSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->standAnimation, movement["stand"].asInt());
    EXPECT_EQ(set->baseMove.forward, movement["walk"].asInt());
    EXPECT_EQ(set->extraValue, movement["height"].asInt());

    AssetHandle primary;
    AssetHandle animated;
    ASSERT_TRUE(Tick([&] { return npc.RequestModel(primary) == ArchiveStatus::Ready; }));
    ASSERT_TRUE(Tick([&] { return npc.RequestAltModel(animated) == ArchiveStatus::Ready; }));
    const Json::Value& bounds = Expected()["models"]["character"]["bounds"];
    for (AssetHandle* handle : {&primary, &animated}) {
        SharedPtr<Model> model = handle->GetModel();
        ASSERT_TRUE(model);
        EXPECT_FLOAT_EQ(model->bounds.min.x, bounds[0].asFloat());
        EXPECT_FLOAT_EQ(model->bounds.max.y, bounds[4].asFloat());
    }
    EXPECT_NE(primary.GetModel().Get(), animated.GetModel().Get()) << "each list is built on its own";

    const int32_t stand = movement["stand"].asInt();
    ASSERT_TRUE(Tick([&] {
        WorldTick(npc);
        return npc.ShownModel() != nullptr && npc.Animation()->base.current.id == stand;
    }));
    EXPECT_NE(npc.StateCode(), int16_t(-1)) << "an active definition takes part in the ordering";
    npc.modelDirty = 1;
    npc.UpdateBounds();
    EXPECT_FLOAT_EQ(npc.Node()->localBox.max.y, bounds[4].asFloat()) << "the shown model's box";

    RecordingTarget target;
    RenderSubmission submission;
    submission.target = &target;
    npc.culled = 0;
    npc.SubmitForRender(submission);
    ASSERT_EQ(target.drawn.size(), 1u);
    EXPECT_EQ(target.drawn[0], npc.ShownModel());

    npc.OnDeviceReset(0);
    EXPECT_EQ(npc.MovementSet(), nullptr) << "the reset drops the kept movement set";
    ASSERT_TRUE(Tick([&] {
        WorldTick(npc);
        return npc.ShownModel() != nullptr && npc.Animation()->base.current.id == stand &&
               npc.MovementSet() != nullptr;
    })) << "rebuilt from the served files";
}

// The statue's fixed box makes its bounds and keeps it from picks; without a height or a movement
// set it is as tall as its shown model. The switched character follows client variable 3 in the
// tick after it changes: 0 hides it, 1 is the statue, any other value the default guard.
TEST_F(CharactersServed, AFixedBoxAndAVariableSwitchComeFromTheServedRecords)
{
    const Json::Value& statueExpected = Character("statue");
    NonPlayerCharacter& statue = Served(1, statueExpected["id"].asInt());
    ASSERT_TRUE(Tick([&] {
        WorldTick(statue);
        return bool(statue.ActiveDefinition());
    }));
    EXPECT_FALSE(statue.IsPickable());
    statue.modelDirty = 1;
    statue.UpdateBounds();
    const Json::Value& box = statueExpected["box"];
    EXPECT_FLOAT_EQ(statue.Node()->localBox.min.x, box[0].asFloat());
    EXPECT_FLOAT_EQ(statue.Node()->localBox.min.y, box[1].asFloat());
    EXPECT_FLOAT_EQ(statue.Node()->localBox.max.y, box[4].asFloat());
    EXPECT_FLOAT_EQ(statue.Node()->localBox.max.z, box[5].asFloat());
    EXPECT_EQ(statue.GetMovementSetId(), -1);
    EXPECT_EQ(statue.GetHeight(), Character::kDefaultHeight) << "nothing shown yet";

    const Json::Value& switchedExpected = Character("switched");
    NonPlayerCharacter& switched = Served(2, switchedExpected["id"].asInt());
    const int32_t variable = switchedExpected["variable"].asInt();
    struct Case {
        int32_t value;
        int32_t shown; // -1: hidden
    } cases[] = {
        {7, Character("guard")["id"].asInt()},
        {1, statueExpected["id"].asInt()},
        {0, -1},
        {2, Character("guard")["id"].asInt()},
    };
    for (const Case& c : cases) {
        variables.values[variable] = c.value;
        ASSERT_TRUE(Tick([&] {
            WorldTick(switched);
            return switched.BaseDefinition() != nullptr;
        }));
        if (c.shown == -1) {
            EXPECT_FALSE(switched.ActiveDefinition()) << c.value;
            EXPECT_FALSE(switched.IsVariantActive()) << c.value;
            EXPECT_EQ(switched.ActiveVariantId(), -1) << c.value;
        } else {
            ASSERT_TRUE(switched.ActiveDefinition()) << c.value;
            EXPECT_EQ(switched.ActiveDefinition()->Id(), c.shown) << c.value;
            EXPECT_EQ(switched.ActiveVariantId(), c.shown) << c.value;
        }
    }
}

// Without a registry nothing is built or found; the screen pass is handed on only while one is
// under way and has a target list.
TEST(RegistryCharacterServicesTest, WithoutARegistryOrAScreenPassNothingIsAnswered)
{
    ModelRequestContext none;
    RegistryCharacterServices services([] { return static_cast<ConfigDefinitions*>(nullptr); }, none, nullptr);
    TransformableDefinition definition(nullptr, 4);
    definition.modelList1.PushBack(10);
    AssetHandle handle;
    EXPECT_EQ(services.RequestDefinitionModel(definition, false, handle), ArchiveStatus::Pending);
    EXPECT_EQ(services.RequestDefinitionModel(definition, true, handle), ArchiveStatus::Pending);
    EXPECT_FALSE(handle.HoldsAnything());
    EXPECT_FALSE(services.FindMovementSet(0));

    CharacterScreenView out;
    EXPECT_FALSE(services.ResolveScreen(nullptr, out));
    CharacterScreenView pass;
    pass.width = 640;
    services.SetScreenPass(&pass);
    EXPECT_FALSE(services.ResolveScreen(nullptr, out)) << "no target list";
    std::vector<SharedPtr<SceneEntity>> targets;
    pass.targets = &targets;
    pass.capacity = 8;
    ASSERT_TRUE(services.ResolveScreen(nullptr, out));
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.targets, &targets);
    services.SetScreenPass(nullptr);
    EXPECT_FALSE(services.ResolveScreen(nullptr, out));

    services.BeginFrame(12, 0.05f);
    EXPECT_EQ(services.FrameCounter(), 12);
    EXPECT_FLOAT_EQ(services.FrameSeconds(), 0.05f);
}

} // namespace
} // namespace hvn
