// What the server and the player add to the road's world, in a whole client: against the archive
// stand-in serving the test world and tools/game_server.py playing the road's own messages
// (tools/standins.py), the spot effect (message 121) and the projectile (message 163) show the
// world's effect record, and a destination marker carries the model a script chose. Each is a
// scene entity under the current scene's root, and the frame's main view files its model into
// its render lists. The spot effect's model feeds particles that the frame steps and files.

#include "app/AppWorldEffects.h"
#include "app/AppWorldEntityViews.h"
#include "app/KilnApp.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/DestinationMarkers.h"
#include "handlers/EffectController.h"
#include "handlers/EffectEntity.h"
#include "handlers/HandlerContext.h"
#include "handlers/PathEffectList.h"
#include "handlers/RegistryEffectServices.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "models/Model.h"
#include "models/ParticleBatch.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "world/WorldRenderHost.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace hvn;

namespace {

// The road's scene, character, item and effect messages as the game stand-in plays them after the
// game login, with the waits between them; the local player's index, the effect's tile and the
// Guard's. The interface openings are left out: this tree serves no in-game interface, and the
// client holds the messages after an opening until its interface has loaded.
Json::Value WorldAdditionsScript()
{
    return kiln_test::PythonJson(
        "/usr/bin/python3 -c \"import sys, json; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
        "import standins; from world import test_world; steps = standins.road_script()['game']['steps']; "
        "centre = [c * 64 + 32 for c in test_world.CENTRE]; "
        "print(json.dumps({'steps': [x for x in steps if 'wait' in x "
        "or x.get('send') in (84, 36, 31, 80, 98, 117, 121, 163)], "
        "'local': standins.ROAD_PLAYER_INDEX, 'effectTile': standins.road_effect_tile(centre), "
        "'guardTile': standins.road_guard_tile(centre)}))\"");
}

// Whether the entity's node hangs under the scene's root.
bool WorldAdditionsUnderRoot(const SceneEntity& entity, const SceneNode* root)
{
    return entity.Node() != nullptr && root != nullptr && entity.Node()->parent == root;
}

class KilnAppWorldAdditionsTest : public kiln_test::AppServedTreeTest {
protected:
    KilnAppWorldAdditionsTest() : AppServedTreeTest("kiln-worldadditions") {}

    // Starts the client against the world tree, waits for its definitions and puts it in game as
    // the road's local player over a game connection playing the road's steps.
    void EnterRoad(KilnApp& app, const Json::Value& road)
    {
        AppServedTreeTest::GiveTreeKey(KILN_APP_WORLD_TREE);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
        StartApp(app, server.Port());
        if (HasFatalFailure())
            return;
        const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!app.DefinitionsReady() && std::chrono::steady_clock::now() < ready) {
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(app.DefinitionsReady());
        const std::filesystem::path script = home / "road-script.json";
        Json::Value body;
        body["seed"] = Json::Value();
        body["steps"] = road["steps"];
        std::ofstream(script) << Json::FastWriter().write(body);
        ConnectGameServer(app, script);
        if (HasFatalFailure())
            return;
        auto player = std::make_unique<LocalPlayerInfo>();
        player->playerIndex = road["local"].asInt();
        app.SubsystemObjects().playerRecords->player = std::move(player);
        app.SetMode(AppMode::Game);
        ASSERT_EQ(app.Mode(), AppMode::Game);
    }
};

} // namespace

// The spot effect and the projectile: the messages reach the application's controller and list
// (nothing is added without them), each effect builds the served model and plays the served
// sequence, stands under the scene's root where the message put it, and its model is filed into
// the last main view. Without the application's view of a submission the effects draw nothing;
// without an animation source they never become visible.
TEST_F(KilnAppWorldAdditionsTest, TheRoadsSpotEffectAndProjectileAreFiledIntoTheMainView)
{
    const Json::Value world = ServedWorld(KILN_APP_WORLD_TREE);
    const Json::Value road = WorldAdditionsScript();
    ASSERT_TRUE(road["steps"].isArray()) << "the road's script did not print";
    ASSERT_TRUE(world["effects"]["road"].isObject()) << "world.json names the road's effect";
    const int32_t effectId = world["effects"]["road"]["id"].asInt();

    KilnApp app;
    EnterRoad(app, road);
    if (HasFatalFailure())
        return;
    ASSERT_NE(app.GetWorldEffects(), nullptr) << "the application made no effects";
    AppWorldEffects& effects = *app.GetWorldEffects();
    ASSERT_EQ(app.SubsystemObjects().handlerContext->effects, &effects.SpotEffects());
    ASSERT_EQ(app.SubsystemObjects().handlerContext->pathEffects, &effects.Projectiles());
    const AppWorldEntityViews* views = app.GetWorldEntityViews();
    ASSERT_NE(views, nullptr);
    auto root = [&]() -> const SceneNode* {
        const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
        return scene ? scene->Root() : nullptr;
    };
    auto filedSpot = [&]() -> const EffectEntity* {
        for (const EffectEntity* effect : effects.SpotEffects().Effects())
            if (effect->ModelInstance() && views->WasFiled(effect->ModelInstance().Get()))
                return effect;
        return nullptr;
    };
    auto filedProjectile = [&]() -> const PathEffect* {
        for (const PathEffect* projectile : effects.Projectiles().Effects())
            if (projectile->ModelInstance() && views->WasFiled(projectile->ModelInstance().Get()))
                return projectile;
        return nullptr;
    };
    const bool seen = RunFramesUntil(app, [&] { return filedSpot() != nullptr && filedProjectile() != nullptr; },
                                     std::chrono::seconds(240));
    EXPECT_EQ(app.Mode(), AppMode::Game);
    ASSERT_NE(root(), nullptr) << "the road's first scene made no scene";
    EXPECT_GT(effects.SpotEffects().Size() + effects.Projectiles().Size(), 0u) << "no message added an effect";
    ASSERT_TRUE(seen) << effects.SpotEffects().Size() << " spot effects and " << effects.Projectiles().Size()
                      << " projectiles, none filed into the main view";

    const EffectEntity& spot = *filedSpot();
    EXPECT_EQ(spot.Kind(), int32_t(EntityKind::Effect));
    EXPECT_TRUE(WorldAdditionsUnderRoot(spot, root()));
    // Built from the served model file the effect record names.
    const Vector<uint32_t>& sources = spot.ModelInstance()->sourceIds;
    ASSERT_EQ(sources.Size(), 1u);
    EXPECT_EQ(int32_t(sources[0]), world["effects"]["road"]["model"].asInt());
    EXPECT_GT(spot.ModelInstance()->meshParts.Size(), 0u);
    // The effect stands at the centre of its tile.
    const Vector3f at = spot.Node()->GetWorldPosition();
    EXPECT_EQ(int32_t(at.x), road["effectTile"][0].asInt() * 512 + 256);
    EXPECT_EQ(int32_t(at.z), road["effectTile"][1].asInt() * 512 + 256);

    const PathEffect& projectile = *filedProjectile();
    EXPECT_EQ(projectile.Kind(), int32_t(EntityKind::Projectile));
    EXPECT_EQ(projectile.Values().effectId, effectId);
    EXPECT_TRUE(WorldAdditionsUnderRoot(projectile, root()));
    // It flies between the effect's tile and the Guard's.
    const Vector3f flying = projectile.Node()->GetWorldPosition();
    EXPECT_EQ(int32_t(flying.x) / 512, road["effectTile"][0].asInt());
    EXPECT_GE(int32_t(flying.z) / 512, road["effectTile"][1].asInt());
    EXPECT_LE(int32_t(flying.z) / 512, road["guardTile"][1].asInt());
    app.Shutdown();
}

// The spot effect's particles: the definitions load from the served particle archive, the
// effect's model feeds its emitting triangle into a batch, the frame steps the batch's system on
// the pool (its emitter ages and spawns around the effect's tile at the served rate) and the
// views file the batch, preparing its lit-pass program.
TEST_F(KilnAppWorldAdditionsTest, TheRoadsSpotEffectFeedsParticlesThatTheFrameStepsAndFiles)
{
    const Json::Value world = ServedWorld(KILN_APP_WORLD_TREE);
    const Json::Value road = WorldAdditionsScript();
    ASSERT_TRUE(road["steps"].isArray()) << "the road's script did not print";
    const Json::Value& served = world["effects"]["road"];
    ASSERT_TRUE(served["emitter"].isUInt()) << "world.json names the road effect's emitter";

    KilnApp app;
    EnterRoad(app, road);
    if (HasFatalFailure())
        return;
    ASSERT_NE(app.GetWorldEffects(), nullptr) << "the application made no effects";
    AppWorldEffects& effects = *app.GetWorldEffects();
    auto filedBatch = [&]() -> const ParticleBatch* {
        for (const EffectEntity* effect : effects.SpotEffects().Effects()) {
            // The effect services give every effect one ModelParticleBatches entry.
            for (const auto& system : effect->ParticleSystems()) {
                const auto& fed = static_cast<const ModelParticleBatches&>(*system);
                for (const SharedPtr<ParticleBatch>& batch : fed.batches) {
                    if (batch && batch->LiveParticles() > 0 && batch->renderData.passes[4].entry != nullptr)
                        return batch.Get();
                }
            }
        }
        return nullptr;
    };
    const bool seen = RunFramesUntil(app, [&] { return filedBatch() != nullptr; }, std::chrono::seconds(240));

    const ParticleDefinitionSet& definitions = effects.ParticleDefinitions();
    ASSERT_EQ(definitions.Emitters().size(), world["particles"]["emitters"].asUInt())
        << "the particle definitions did not load from archive " << world["particles"]["archive"].asInt();
    EXPECT_EQ(definitions.Effectors().size(), world["particles"]["effectors"].asUInt());
    const ParticleEmitterDefinition& definition = definitions.Emitters()[served["emitter"].asUInt()];
    EXPECT_EQ(definition.rateMin, served["rate"].asFloat());
    EXPECT_EQ(definition.rateMax, served["rate"].asFloat());
    EXPECT_FLOAT_EQ(definition.lifetimeMax, served["lifetimeTicks"].asFloat() * 0.02f);
    ASSERT_TRUE(seen) << effects.SpotEffects().Size() << " spot effects; none has live particles filed for the lit pass";

    // The first frame that files the batch may hold the emitter's first step: a loaded machine
    // can take long between frames, so wait (bounded) for a later one.
    RunFramesUntil(
        app,
        [&] {
            const ParticleBatch* later = filedBatch();
            return later != nullptr && later->system.emitters.size() == 1 && later->system.emitters[0].age > 1;
        },
        std::chrono::seconds(60));
    ASSERT_NE(filedBatch(), nullptr) << "the filed batch went away while the frames ran on";
    const ParticleBatch& batch = *filedBatch();
    EXPECT_GE(effects.ParticleStage().SteppedSystems(), 1u);
    ASSERT_EQ(batch.system.emitters.size(), 1u) << "the flare has one emitting triangle";
    const ParticleEmitter& emitter = batch.system.emitters[0];
    EXPECT_EQ(emitter.definition, &definition);
    EXPECT_GT(emitter.age, 1) << "stepped frame after frame";
    EXPECT_EQ(batch.LiveParticles(), emitter.particles.Size());
    // A particle lives 1 s and rises: it stays over the effect's tile.
    const float centreX = float(road["effectTile"][0].asInt() * 512 + 256);
    const float centreZ = float(road["effectTile"][1].asInt() * 512 + 256);
    for (const Particle& particle : emitter.particles) {
        EXPECT_NEAR(particle.position.x, centreX, 64.0f);
        EXPECT_NEAR(particle.position.z, centreZ, 64.0f);
        EXPECT_FLOAT_EQ(particle.size, 41943.0f * 0.00019073486f);
    }
    EXPECT_FALSE(batch.bounds.IsEmpty());
    app.Shutdown();
}

// A destination marker with the model a script chose (the crate's cube): the markers build the
// model from the served file, the marker made at a tile stands under the scene's root with its
// own copy, and the frame's main view files the copy. The model id alone builds nothing: without
// the application's marker services the owned model stays empty and no marker gets a copy.
TEST_F(KilnAppWorldAdditionsTest, ADestinationMarkerCarriesTheScriptsModelIntoTheMainView)
{
    const Json::Value world = ServedWorld(KILN_APP_WORLD_TREE);
    const Json::Value road = WorldAdditionsScript();
    ASSERT_TRUE(road["steps"].isArray()) << "the road's script did not print";
    const int32_t modelId = world["scenery"]["objects"]["crate"]["model"].asInt();

    KilnApp app;
    EnterRoad(app, road);
    if (HasFatalFailure())
        return;
    auto root = [&]() -> const SceneNode* {
        const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
        return scene ? scene->Root() : nullptr;
    };
    ASSERT_TRUE(RunFramesUntil(app, [&] { return root() != nullptr; }, std::chrono::seconds(120)))
        << "the road's first scene made no scene";
    DestinationMarkers* markers = app.GetDestinationMarkers();
    ASSERT_NE(markers, nullptr);
    markers->SetSpriteAndModel(-1, modelId);
    ASSERT_NE(markers->OwnedModel(), nullptr);

    const int32_t tileX = road["effectTile"][0].asInt();
    const int32_t tileZ = road["effectTile"][1].asInt();
    auto marked = [&]() -> const MarkerEntity* {
        if (markers->Count() == 0 || !markers->At(markers->Count() - 1).GetModel())
            app.MarkDestinationAtTile(tileX * 512 + 256, tileZ * 512 + 256, 0);
        if (markers->Count() == 0)
            return nullptr;
        const MarkerEntity& marker = markers->At(markers->Count() - 1);
        return marker.GetModel() ? &marker : nullptr;
    };
    const AppWorldEntityViews* views = app.GetWorldEntityViews();
    ASSERT_NE(views, nullptr);
    const bool filed = RunFramesUntil(
        app,
        [&] {
            const MarkerEntity* marker = marked();
            return marker != nullptr && views->WasFiled(marker->GetModel().Get());
        },
        std::chrono::seconds(120));
    EXPECT_EQ(markers->OwnedModel()->state, ModelState::Finalised) << "the script's model was not built";
    ASSERT_TRUE(filed) << markers->Count() << " markers, none filed into the main view";
    const MarkerEntity& marker = markers->At(markers->Count() - 1);
    EXPECT_EQ(marker.Kind(), int32_t(EntityKind::Marker));
    EXPECT_TRUE(WorldAdditionsUnderRoot(marker, root()));
    EXPECT_EQ(marker.GetModel()->modelId, modelId);
    EXPECT_NE(marker.GetModel().Get(), markers->OwnedModel()) << "the marker draws its own copy";
    const float* m = marker.GetModel()->worldMatrix.m;
    EXPECT_EQ(int32_t(m[12]) / 512, tileX);
    EXPECT_EQ(int32_t(m[14]) / 512, tileZ);
    app.Shutdown();
}
