// Effects, projectiles and placed objects on content served by tools/archive_server.py from the
// tree of tools/world_content.py scene-entities: their records come through the real definition
// registry over the archive store, their models from the models archive (built on the asset
// queue or directly with a GL context), the animation through the sequence manager and the
// animation source, and what they draw is filed into a view's render lists.

#include "handlers/ClientPlacedObjectServices.h"
#include "handlers/RegistryEffectServices.h"

#include "ServedEntitiesSupport.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"

#include "archive/ModelArchive.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/HighlightFade.h"
#include "core/Matrix44.h"
#include "core/ThreadPool.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/StoreRecordSource.h"
#include "definitions/VariableReader.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/EffectEntity.h"
#include "handlers/EntityTables.h"
#include "handlers/PathEffectList.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationPlayer.h"
#include "models/Animator.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPick.h"
#include "models/requests/AnimationCaches.h"
#include "models/requests/DefinitionAnimationSource.h"
#include "models/requests/DefinitionModels.h"
#include "renderer/items/ForwardView.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/RenderListsDrawTarget.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/GroundSceneFixture.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObject.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneryZone.h"
#include "scene/pick/PickSteps.h"
#include "scene/square/SceneryPlacement.h"
#include "scene/zone/RegistrySceneryModels.h"
#include "textures/MaterialRecord.h"
#include "vars/VarType.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

constexpr uint32_t kObjectType = 6;
constexpr uint32_t kSequenceType = 12;
// Where the registry finds the object, sequence and effect records; the archives of the other
// types it builds from are served with nothing of use.
constexpr uint32_t kMainArchive = uint32_t(ConfigDefinitions::kMainArchive);
constexpr uint32_t kLastArchive = 57;
constexpr uint32_t kObjectArchive = 16;
constexpr uint32_t kSequenceArchive = 20;
constexpr uint32_t kEffectArchive = 21;
constexpr int32_t kEntityGroup = 2;


const Json::Value& Expected() { return test::ServedEntitiesExpected(); }

int32_t EffectId(const char* name) { return Expected()["effects"][name]["id"].asInt(); }
int32_t ObjectId(const char* name) { return Expected()["objects"][name]["id"].asInt(); }

// The models archive, remembering which model ids were asked for.
class CountingModelFiles final : public ModelFileSource {
public:
    explicit CountingModelFiles(ArchiveModelFiles& files) : m_files(files) {}
    ArchiveStatus RequestModel(int32_t id) override
    {
        asked[id]++;
        return m_files.RequestModel(id);
    }
    ArchiveStatus FetchModel(int32_t id, ByteBufferList& out) override
    {
        asked[id]++;
        return m_files.FetchModel(id, out);
    }
    std::map<int32_t, int> asked;

private:
    ArchiveModelFiles& m_files;
};

struct ClientVariables final : VariableReader {
    std::map<int32_t, int32_t> values;
    int32_t VariableValue(int32_t id) override { return values.contains(id) ? values[id] : 0; }
    int32_t VariableBitValue(int32_t) override { return 0; }
};

class SceneEntitiesServed : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        VarTypeRegistry::Build();
        SetModelRenderingEnabled(true);
        device = test::MakeServedDevice();
        ASSERT_NE(device, nullptr);

        tree = test::ServeEntitiesTree(server, home, "entities",
                                       {AnimationArchives::kBaseArchive, kModelArchive,
                                        AnimationArchives::kFrameArchive, AnimationArchives::kSkeletalArchive,
                                        kMainArchive, kLastArchive, kObjectArchive, kSequenceArchive, kEffectArchive});
        ASSERT_TRUE(tree && tree->store);
        records = std::make_unique<StoreRecordSource>(*tree->store);
        registry = test::LoadServedRegistry(
            *tree, *records, {kMainArchive, kLastArchive, kObjectArchive, kSequenceArchive, kEffectArchive}, &language);
        ASSERT_TRUE(registry->IsFullyLoaded());

        archives = std::make_unique<StoreAnimationArchives>(
            *tree->store, *tree->handles.Find(AnimationArchives::kBaseArchive),
            *tree->handles.Find(AnimationArchives::kFrameArchive),
            *tree->handles.Find(AnimationArchives::kSkeletalArchive));
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        pool.Init(2, "EntitiesE2E");
        auto* sequences = dynamic_cast<SequenceDefinitionManager*>(registry->Manager(kSequenceType));
        ASSERT_NE(sequences, nullptr);
        animations = std::make_unique<DefinitionAnimationSource>(
            *sequences, AnimatedMeshContext::Of(*sequences, *queue, *archives, &pool));
        archiveModels = std::make_unique<ArchiveModelFiles>(*tree->store, *tree->handles.Find(kModelArchive));
        modelFiles = std::make_unique<CountingModelFiles>(*archiveModels);
        renderer.materials = &materials;
        models = ModelRequestContext {&renderer, queue.get(), modelFiles.get()};
        effectServices = std::make_unique<RegistryEffectServices>([this] { return registry.get(); }, models,
                                                                  *animations, overlay, &tickets, nullptr);
        for (int32_t i = 0; i < kEntityGroup; ++i)
            tickets.AdvanceCycle();

        LookDownZ(view);
        for (uint32_t id : {2u, 4u}) {
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
        target = std::make_unique<RenderListsDrawTarget>(lists, settings, view, shaderEffects);
    }

    void TearDown() override
    {
        PlacedObjectHooks::Installed() = {};
        objects.clear();
        projectiles.reset();
        effects.clear();
        overlay.Clear();
        effectServices.reset();
        animations.reset();
        if (registry) {
            for (uint32_t type : {RegistryEffectServices::kEffectType, kObjectType}) {
                if (DefinitionTypeManager* manager = registry->Manager(type))
                    manager->FrontEnd().ClearResources();
            }
        }
        pool.Shutdown();
        queue.reset();
        archives.reset();
        registry.reset();
        records.reset();
        tree.reset();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        RenderDevice::DestroySingleton();
        OneSceneFixture::TearDown();
    }

    // One client frame: the frame clock, the store and the queue, then the condition.
    bool Tick(const std::function<bool()>& condition) { return test::TickServed(*tree, queue.get(), condition); }

    EffectEntity& Spot(int32_t effectId, bool useTicket)
    {
        SceneNode* node = AllocateSceneNode(0);
        scene->Root()->AddChild(*node);
        EffectParameters parameters;
        parameters.effectId = effectId;
        parameters.useTicket = useTicket;
        parameters.ticketGroup = kEntityGroup;
        EffectSpot spot {100, 40, 4 * 512 + 100, 0.5f};
        effects.push_back(std::make_unique<EffectEntity>(effectServices.get(), node, scene, spot, 0, parameters));
        return *effects.back();
    }
    // Prepares and updates the effects for the next frame.
    void EffectFrame(const std::vector<EffectEntity*>& which)
    {
        ++frame;
        effectServices->BeginFrame(frame, uint64_t(frame) * 20);
        overlay.Clear();
        for (EffectEntity* effect : which) {
            (void)effect->Prepare(frame);
            effect->Update(nullptr, frame, Matrix44 {});
        }
    }
    // How many render items a submission files into the view's lists.
    size_t Filed(SceneEntity& entity, uint32_t flags = 0)
    {
        lists.ReleaseAll();
        RenderSubmission submission;
        submission.flags = flags;
        submission.target = target.get();
        entity.SubmitForRender(submission);
        return Items();
    }
    size_t Items() const
    {
        size_t n = 0;
        for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
            for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
                n += lists.Bucket(p, b).entries.size();
        return n;
    }

    SharedPtr<SceneryDefinition> ObjectDefinition(int32_t id)
    {
        const SharedRef<SceneryDefinition>* found = nullptr;
        EXPECT_TRUE(Tick([&] {
            found = registry->GetForTypeIndex<SceneryDefinition>(kObjectType, id);
            return found != nullptr;
        }));
        return found != nullptr ? SharedPtr<SceneryDefinition>(*found) : SharedPtr<SceneryDefinition>();
    }
    SharedPtr<PlacedObject> Place(const SharedPtr<SceneryDefinition>& definition, uint8_t rotation, int32_t x,
                                  int32_t z)
    {
        PlacedObject::Values values;
        values.placement.shape = 10;
        values.placement.rotation = rotation;
        values.tileX = x;
        values.tileZ = z;
        values.noShadow = true;
        SceneNode* node = AllocateSceneNode();
        scene->Root()->AddChild(*node);
        SharedPtr<PlacedObject> object =
            PlacedObject::Create(node, scene, 0, definition->Id(), values, {}, {}, true);
        node->owner = object.Get();
        object->SetBaseDefinition(definition);
        object->SetRegistry(registry.get(), &variables);
        objects.push_back(object);
        return object;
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
    std::unique_ptr<ArchiveModelFiles> archiveModels;
    std::unique_ptr<CountingModelFiles> modelFiles;
    ModelRequestContext models;
    OverlayInstanceList overlay;
    CompletionTicketRegistry tickets;
    std::unique_ptr<RegistryEffectServices> effectServices;
    int32_t frame = 0;

    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    ModelSubmitSettings settings;
    ShaderEffectSet shaderEffects;
    std::unique_ptr<RenderListsDrawTarget> target;

    std::vector<std::unique_ptr<EffectEntity>> effects;
    EntityHashTable npcs {16};
    EntityTable players {2048};
    std::unique_ptr<PathEffectList> projectiles;
    ClientVariables variables;
    std::vector<SharedPtr<PlacedObject>> objects;
};

// The served records drive the effects: a model the archive lacks never activates and lets the
// next ticket of its group go; the animated record's served model is instanced, its served
// sequence plays on it, and it is filed into the view's lists; a record without animation stays
// inactive; a record not admitted to secondary views is filed only in main views.
TEST_F(SceneEntitiesServed, EffectsActivateInTicketOrderPlayTheServedSequenceAndFile)
{
    EffectEntity& missing = Spot(EffectId("missing"), true);
    EffectEntity& animated = Spot(EffectId("animated"), true);
    EffectEntity& still = Spot(EffectId("still"), false);
    EffectEntity& mainOnly = Spot(EffectId("mainOnly"), false);
    tickets.AdvanceCycle();
    const std::vector<EffectEntity*> all {&missing, &animated, &still, &mainOnly};
    ASSERT_TRUE(Tick([&] {
        EffectFrame(all);
        return animated.IsStarted() && mainOnly.IsActive();
    }));
    EXPECT_GT(frame, 2) << "records, models and frames come over the network first";

    EXPECT_FALSE(missing.IsActive());
    EXPECT_EQ(missing.Ticket().index, -1) << "the missing model frees its ticket";
    EXPECT_GT(modelFiles->asked[Expected()["models"]["missing"]["id"].asInt()], 0);
    EXPECT_TRUE(still.Prepare(frame)) << "nothing more to prepare";
    EXPECT_FALSE(still.IsActive()) << "a record without animation never activates";

    // The record's fields as served: the repeat byte, the angle offset on top of the yaw.
    EXPECT_EQ(animated.RepeatMode(), EffectEntity::kRepeatCounted);
    const float turn = 0.5f + float(Expected()["effects"]["animated"]["angle"].asInt()) * 3.14159265f / 180.0f;
    EXPECT_NEAR(animated.Node()->rotation.y, std::sin(turn / 2.0f), 1e-5f);
    EXPECT_NEAR(animated.Node()->rotation.w, std::cos(turn / 2.0f), 1e-5f);

    // Its own instance of the served character, drawn parts and bounds as the builder made them.
    const SharedPtr<Model>& instance = animated.ModelInstance();
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->state, ModelState::Finalised);
    EXPECT_EQ(instance->meshParts.Size(), 2u);
    const Json::Value& bounds = Expected()["models"]["character"]["bounds"];
    EXPECT_FLOAT_EQ(instance->bounds.min.x, bounds[0].asFloat());
    EXPECT_FLOAT_EQ(instance->bounds.min.y, bounds[1].asFloat());
    EXPECT_FLOAT_EQ(instance->bounds.max.y, bounds[4].asFloat());
    EXPECT_FLOAT_EQ(instance->bounds.max.z, bounds[5].asFloat());

    // The served sequence on it, with its frame lengths.
    const SharedPtr<AnimatedModel>& player = animated.Player();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->definition);
    EXPECT_EQ(player->definition->Id(), Expected()["sequence"].asInt());
    ASSERT_TRUE(player->cursor);
    ASSERT_TRUE(player->cursor->timeline);
    const Json::Value& lengths = Expected()["lengths"];
    ASSERT_EQ(player->cursor->timeline->lengths.size(), lengths.size());
    for (Json::ArrayIndex i = 0; i < lengths.size(); ++i)
        EXPECT_EQ(player->cursor->timeline->lengths[i], lengths[i].asUInt()) << "frame " << i;
    const uint32_t startFrame = player->cursor->frame;
    for (int i = 0; i < 6; ++i)
        EffectFrame(all);
    EXPECT_NE(player->cursor->frame, startFrame) << "the sequence moves on";
    // The player's built frames play on the instance's skinned body through the effect's
    // animator, from the time its frame 0 played.
    ASSERT_TRUE(player->cursor->timeline->mesh);
    const MeshPart& body = *instance->meshParts[0];
    ASSERT_NE(body.animator, nullptr);
    EXPECT_EQ(body.animator->requested[0].asset.Get(), player->cursor->timeline->mesh.Get());
    EXPECT_EQ(body.animator->requested[0].start, int64_t(player->cursor->clock));
    EXPECT_GE(overlay.Size(), 2u) << "the posed effects join the tick's overlay list";

    // Filed at the node into both passes; the main-view-only record not in secondary views.
    EXPECT_GT(Filed(animated), 0u);
    EXPECT_FLOAT_EQ(instance->drawParams.modelMatrix[14], 4.0f * 512 + 100);
    EXPECT_GT(Filed(animated, RenderSubmission::kFlagSecondary), 0u);
    EXPECT_GT(Filed(mainOnly), 0u);
    EXPECT_EQ(Filed(mainOnly, RenderSubmission::kFlagSecondary), 0u);
    EXPECT_EQ(Filed(missing), 0u);
    EXPECT_EQ(Filed(still), 0u);
}

// A projectile of the served animated record: it loads the served model and animation, launches
// with absolute ticks, moves towards its target and is filed while in flight (never in shadow
// views), and goes after its end tick. Its flight arithmetic is checked against the reference
// model elsewhere.
TEST_F(SceneEntitiesServed, AProjectileOfAServedRecordFliesIsFiledAndGoes)
{
    projectiles = std::make_unique<PathEffectList>(effectServices.get(), CharacterTables {&npcs, &players});
    PathEffectArguments a;
    a.effectId = EffectId("animated");
    a.startTick = 2;
    a.endTick = 20;
    a.source = EntityRef::kNone;
    a.target = EntityRef::kNone;
    a.sourceX = 0;
    a.sourceZ = 2000;
    a.targetX = 0;
    a.targetZ = 4000;
    a.startHeight = 40;
    a.endHeight = 40;
    a.angleByte = 255;
    projectiles->Add(scene, a);
    PathEffect& projectile = *projectiles->Effects().back();
    int32_t tick = 0;
    // The tick loop closes a ticket cycle every tick: the projectile's ticket is in the one open
    // when it was added.
    ASSERT_TRUE(Tick([&] {
        ++tick;
        tickets.AdvanceCycle();
        effectServices->BeginFrame(tick, uint64_t(tick) * 20);
        projectiles->Step(tick, tick);
        return projectile.IsLaunched();
    }));
    const int32_t launchTick = tick;
    EXPECT_EQ(projectile.StartTick(), launchTick + 2);
    EXPECT_EQ(projectile.EndTick(), launchTick + 20);

    bool filed = false;
    double lastZ = -1.0;
    for (tick = launchTick + 1; tick <= launchTick + 19; ++tick) {
        tickets.AdvanceCycle();
        effectServices->BeginFrame(tick, uint64_t(tick) * 20);
        projectiles->Step(tick, tick);
        projectile.Update(nullptr, tick, Matrix44 {});
        if (projectile.HasEffects()) {
            EXPECT_GT(projectile.FlightPosition()[2], lastZ) << "tick " << tick;
            lastZ = projectile.FlightPosition()[2];
            filed = filed || Filed(projectile) > 0;
        }
    }
    EXPECT_TRUE(filed) << "the served model is filed while it flies";
    EXPECT_EQ(Filed(projectile, RenderSubmission::kFlagShadow), 0u) << "never in shadow views";
    for (; tick <= launchTick + 22 && projectiles->Size() != 0; ++tick)
        projectiles->Step(tick, tick);
    EXPECT_EQ(projectiles->Size(), 0u) << "gone after its end tick";
}

// Placed objects of the served object records: the cube record's model is built on the asset
// queue from the models archive, picked on its served triangles, highlighted and drawn into the
// view's lists through the client's object services; the record with a transform table on a client
// variable shows nothing, the animated record or the default as the variable changes.
TEST_F(SceneEntitiesServed, PlacedObjectsShowBuildDrawPickAndSwitchOnTheServedRecords)
{
    HighlightStyleTable styles;
    HighlightSettings highlightSettings;
    highlightSettings.enabled[0] = highlightSettings.enabled[1] = highlightSettings.enabled[2] = 1;
    highlightSettings.extraWidth = 0.5f;
    ClientPlacedObjectServices services(styles, highlightSettings, &overlay, nullptr);
    PlacedObjectHooks::Installed().services = &services;

    SharedPtr<SceneryDefinition> cube = ObjectDefinition(ObjectId("cube"));
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->sizeX, Expected()["objects"]["cube"]["sizeX"].asInt());
    SharedPtr<PlacedObject> object = Place(cube, 1, 5, 5);
    ASSERT_TRUE(Tick([&] {
        return DefinitionModels::RequestSceneryModel(*cube, models, object->mainModel, 10, 1, 0) ==
               ArchiveStatus::Ready;
    }));
    ASSERT_TRUE(object->mainModel.IsReady());
    SharedPtr<Model> model = object->mainModel.GetModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->meshParts.Size(), 1u);
    const Json::Value& bounds = Expected()["models"]["cube"]["bounds"];
    EXPECT_FLOAT_EQ(model->bounds.min.x, bounds[0].asFloat());
    EXPECT_FLOAT_EQ(model->bounds.max.y, bounds[4].asFloat());

    services.BeginFrame(1, 1, 0.02f);
    object->Update(nullptr, 1, Matrix44 {});
    EXPECT_EQ(object->GetSizeX(), 1) << "a 2 x 1 record turned a quarter";
    EXPECT_EQ(object->GetSizeZ(), 2);

    // Picked on the served cube's triangles: the view-projection maps 200 units to the viewport,
    // the node stands in front of the camera.
    PickQuery query;
    query.viewportWidth = 100;
    query.viewportHeight = 100;
    Matrix44 scale;
    scale.m[0] = 1.0f / 200.0f;
    scale.m[5] = 1.0f / 200.0f;
    scale.m[10] = 1.0f / 200.0f;
    query.viewProjection = scale;
    object->Node()->SetLocalPosition(Vector3f {0.0f, 0.0f, 100.0f});
    // The main thread's part of a pick: the model looked up and the node's world state brought
    // up to date before any test reads them.
    object->PreparePick();
    const SharedPtr<SceneEntity> picked[] = { SharedPtr<SceneEntity>(object) };
    RefreshPickWorldPositions(picked);
    // Off the faces' diagonals, which pass through the centre.
    query.point = {56, 47};
    EXPECT_EQ(object->TestPick(query), 1);
    query.point = {95, 95};
    EXPECT_EQ(object->TestPick(query), 0);

    // Highlighted through the client's services and the highlight fade: a record without
    // highlight colours takes entry 5 of the style table once its fade has started; mode 2 stamps
    // the clock value first, so the fade is marked at that clock value.
    styles.styles[5].mode = 2;
    styles.styles[5].colour[0] = 0.25f;
    object->StartHighlightPulse(7);
    services.BeginFrame(1234, 2, 0.02f);
    object->Update(nullptr, 2, Matrix44 {});
    EXPECT_EQ(object->highlight.markTick, 1234);
    // The appearing ramp moved by the frame's 0.02 s at 10 a second: intensity 0.2.
    EXPECT_FLOAT_EQ(object->highlight.phase, -0.8f);
    EXPECT_FLOAT_EQ(object->highlight.intensity, 0.2f);
    EXPECT_FLOAT_EQ(model->drawParams.highlightScale, styles.styles[5].width + 0.5f);
    EXPECT_FLOAT_EQ(model->drawParams.highlightColour[0], 0.25f);
    EXPECT_FLOAT_EQ(model->drawParams.highlightColour[3], 0.83f * 0.2f);
    // One of the view's three switches off: the highlight goes and the fade stands still.
    highlightSettings.enabled[2] = 0;
    object->Update(nullptr, 3, Matrix44 {});
    EXPECT_FLOAT_EQ(model->drawParams.highlightScale, 0.0f);
    EXPECT_FLOAT_EQ(model->drawParams.highlightColour[3], 0.0f);
    EXPECT_FLOAT_EQ(object->highlight.intensity, 0.2f);
    highlightSettings.enabled[2] = 1;
    object->Update(nullptr, 4, Matrix44 {});
    ASSERT_FLOAT_EQ(model->drawParams.highlightColour[3], 0.83f * 0.4f);
    // Entry 5 turned off (mode 3): nothing is drawn.
    styles.styles[5].mode = HighlightStyle::kModeOff;
    object->Update(nullptr, 5, Matrix44 {});
    EXPECT_FLOAT_EQ(model->drawParams.highlightScale, 0.0f);
    EXPECT_FLOAT_EQ(model->drawParams.highlightColour[3], 0.0f);
    styles.styles[5].mode = 2;

    object->Node()->SetLocalPosition(Vector3f {0.0f, 0.0f, 3000.0f});
    EXPECT_EQ(Filed(*object), 0u) << "the queue builds the model to its materials only";
    // Finished for drawing as a directly built model is, with the main context current here.
    model->CompileGeometry();
    model->QuantisePartPositions();
    ASSERT_TRUE(model->Finalise());
    EXPECT_GT(Filed(*object), 0u);
    EXPECT_FLOAT_EQ(model->worldMatrix.m[14], 3000.0f);
    EXPECT_EQ(Filed(*object, RenderSubmission::kFlagShadow), 0u) << "its placement keeps it out of shadow views";
    lists.ReleaseAll();
    RenderSubmission nowhere;
    object->SubmitForRender(nowhere);
    EXPECT_EQ(Items(), 0u) << "nothing without a draw target";

    // The switched record: variable 3 picks none, the animated record, else the default.
    SharedPtr<SceneryDefinition> switched = ObjectDefinition(ObjectId("switched"));
    ASSERT_TRUE(switched);
    SharedPtr<PlacedObject> door = Place(switched, 0, 8, 8);
    const int32_t variable = Expected()["objects"]["switched"]["variable"].asInt();
    struct Case {
        int32_t value;
        int32_t shown;
    };
    const Case cases[] = {
        {0, -1},
        {1, ObjectId("animated")},
        {7, ObjectId("cube")},
        {0, -1},
    };
    int32_t time = 10;
    for (const Case& c : cases) {
        variables.values[variable] = c.value;
        door->fadeSkip = 0;
        ASSERT_TRUE(Tick([&] {
            door->Update(nullptr, ++time, Matrix44 {});
            return door->shownId == c.shown;
        })) << "value " << c.value;
        EXPECT_EQ(door->fadeSkip, 1) << "value " << c.value << ": a switch shows without fading in";
        if (c.shown == -1) {
            EXPECT_FALSE(door->CurrentDefinition());
            EXPECT_FALSE(door->IsVisibleOnLevel());
        } else {
            ASSERT_TRUE(door->CurrentDefinition());
            EXPECT_EQ(door->CurrentDefinition()->Id(), c.shown);
        }
    }
}

// Served object records stream into a scenery zone through the registry's model source: the
// definitions come from the registry, the models are built on the asset queue from the models
// archive, and the zone settles, first with every object fitted to the ground by its own
// ground-fit job (kind 12), then, filled again, with its band built by a band job (kind 10).
TEST_F(SceneEntitiesServed, ServedObjectsStreamIntoAZoneThroughTheRegistryModelSource)
{
    constexpr int32_t kGround = 40;
    MapSquare& square = FlatGroundSquare(scene, 1, 1, kGround);
    scene->Root()->AddChild(*square.Node());
    SharedPtr<SceneryDefinition> cube = ObjectDefinition(ObjectId("cube"));
    SharedPtr<SceneryDefinition> switched = ObjectDefinition(ObjectId("switched"));
    ASSERT_TRUE(cube && switched);
    SceneryList placements;
    auto add = [&](const SharedPtr<SceneryDefinition>& definition, int32_t x, int32_t z, uint8_t rotation) {
        SharedPtr<SceneryPlacement> placement =
            SceneryPlacement::Create(0, x, z, definition->Id(), SceneryTransform {}, false, false, false);
        placement->shape = 10;
        placement->rotation = rotation;
        placement->definition = definition;
        placements.push_back(placement);
    };
    add(cube, 5, 5, 1);
    add(cube, 9, 3, 2);
    add(cube, 12, 3, 6);
    add(switched, 2, 12, 0);
    variables.values[Expected()["objects"]["switched"]["variable"].asInt()] = 7;

    RegistrySceneryModels source(*registry, models, animations.get());
    ASSERT_TRUE(source.IsReady());
    SceneNode* node = Node();
    auto zone = std::make_unique<SceneryZone>(registry.get(), &variables, node, scene, 1, 1, 0, 0, 15, 15,
                                              placements);
    node->owner = zone.get();
    square.Node()->AddChild(*node);
    square.zones = {{zone.get()}};
    square.zoneWindow = {0, 0, 1, 1};
    square.nearZoneFlags = {1, 0};
    scene->nearZonesSettled = 1;
    zone->targetDetailBand = 0;
    ASSERT_EQ(zone->individualPlacements.size(), 1u) << "the switched record has a transform table";

    int32_t pass = 0;
    auto settle = [&](bool useJobs) {
        return Tick([&] {
            uint8_t cell = 1;
            scene->changedAreas.Clear();
            square.PlaceScenery(cell, source, queue.get(), ++pass, false, useJobs);
            return cell != 0;
        });
    };
    ASSERT_TRUE(settle(false));
    EXPECT_EQ(zone->detailBand, 0);
    EXPECT_GT(modelFiles->asked[Expected()["models"]["cube"]["id"].asInt()], 0);
    ASSERT_EQ(zone->bandObjects.size(), 3u);
    for (const SharedPtr<PlacedObject>& object : zone->bandObjects) {
        EXPECT_TRUE(object->IsSettled());
        EXPECT_EQ(object->groundHeight, kGround);
        ASSERT_TRUE(object->mainModel.GetModel()) << "built from the served cube";
        EXPECT_EQ(object->mainModel.GetModel()->meshParts.Size(), 1u);
        EXPECT_EQ(object->Node()->parent, zone->Node());
    }
    // Rotation 6 stands as rotation 2 would, three tiles further along x.
    const SceneNode& two = *zone->bandObjects[1]->Node();
    const SceneNode& six = *zone->bandObjects[2]->Node();
    EXPECT_EQ(six.rotation, two.rotation);
    EXPECT_FLOAT_EQ(six.localPosition.x - two.localPosition.x, 3 * 512.0f);
    // The 2 x 1 cube turned once covers 1 x 2 tiles: its centre is half a tile and a tile in.
    const SceneNode& turned = *zone->bandObjects[0]->Node();
    EXPECT_FLOAT_EQ(turned.localPosition.x, 5 * 512 + 256.0f);
    EXPECT_FLOAT_EQ(turned.localPosition.z, 5 * 512 + 512.0f);
    EXPECT_FLOAT_EQ(turned.localPosition.y, float(kGround));
    ASSERT_EQ(zone->individualObjects.size(), 1u);
    const PlacedObject& door = *zone->individualObjects[0];
    EXPECT_TRUE(door.IsSettled());
    ASSERT_TRUE(door.CurrentDefinition());
    EXPECT_EQ(door.CurrentDefinition()->Id(), ObjectId("cube")) << "variable 7 picks the default";

    zone->Dispose();
    EXPECT_TRUE(zone->bandObjects.empty());
    ASSERT_TRUE(settle(true));
    EXPECT_EQ(zone->detailBand, 0);
    size_t items = zone->bandObjects.size();
    for (const ZoneBand& band : zone->bands) {
        for (const SharedPtr<ObjectGroupEntity>& group : band.groups)
            items += group ? group->items.size() : 0;
    }
    EXPECT_EQ(items, 3u) << "every band placement is in a group or stands alone";
    for (const ZoneBand& band : zone->bands) {
        if (!band.placements.empty()) {
            EXPECT_EQ(band.placed, 1) << "the band job was adopted";
        }
    }

    square.zones.clear();
    zone->Dispose();
    zone.reset();
}

} // namespace
} // namespace hvn
