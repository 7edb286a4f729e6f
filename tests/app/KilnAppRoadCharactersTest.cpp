// The road's characters in a whole client: against the archive stand-in serving the test world
// and tools/game_server.py playing the road's own game messages (tools/standins.py), the Guard
// (message 31) and the second player (message 36) stand in the movement set the world serves,
// their stand animation asks for their models, and the frame's main view hands the built
// models to its render lists.

#include "app/KilnApp.h"
#include "definitions/AnimationSetDefinition.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "models/Model.h"
#include "models/requests/ModelResourceSet.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/CharacterObjectState.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "world/WorldRenderHost.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include "support/StandIn.h"

#include "AnimatedPartsSight.h"
#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

// The road's scene and character messages as the game stand-in plays them after the game login
// (the first scene, the player entry and the Guard's repeated arrival, with the waits between
// them), and the indices of the local player, the second player and the Guard. The road's
// interface openings are left out: this tree serves no in-game interface, and the client holds
// the messages after an opening until its interface has loaded.
Json::Value RoadCharactersScript()
{
    return kiln_test::PythonJson(
        "/usr/bin/python3 -c \"import sys, json; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
        "import standins; from world import test_world; steps = standins.road_script()['game']['steps']; "
        "centre = [c * 64 + 32 for c in test_world.CENTRE]; "
        "print(json.dumps({'steps': [x for x in steps if 'wait' in x or x.get('send') in (84, 36, 31)], "
        "'local': standins.ROAD_PLAYER_INDEX, 'other': standins.ROAD_OTHER_PLAYER, "
        "'guard': standins.ROAD_GUARD_INDEX, 'otherName': standins.ROAD_OTHER_PLAYER_NAME, "
        "'guardTile': standins.road_guard_tile(centre), 'otherTile': standins.road_other_player_tile(centre)}))\"");
}

// What the test needs to see of a character: its shown model and whether the last main view
// collected it.
struct RoadCharacterSight {
    const Model* shown = nullptr;
    bool built = false;
    bool collected = false;
    // The animation state's world matrix, which the submission hands the model, carries the
    // node's position: the model is drawn where the character stands.
    bool placed = false;
};

RoadCharacterSight SeeRoadCharacter(const Character* character, const SceneNode* root)
{
    RoadCharacterSight sight;
    if (character == nullptr)
        return sight;
    sight.shown = character->ShownModel();
    sight.built = sight.shown != nullptr && sight.shown->meshParts.Size() > 0 &&
                  sight.shown->state == ModelState::Finalised;
    // The main view walks the scene with view slot 1 and stamps every node it keeps in the
    // frustum with the view's number; the root is always kept, so it carries the last one.
    SceneNode* node = character->Node();
    sight.collected = node != nullptr && root != nullptr && root->ViewStamp(1) > 0 &&
                      node->ViewStamp(1) == root->ViewStamp(1);
    if (node != nullptr && character->Animation() != nullptr) {
        const Vector3f at = node->GetWorldPosition();
        const float* matrix = character->Animation()->worldMatrix.m;
        sight.placed = matrix[12] == at.x && matrix[13] == at.y && matrix[14] == at.z;
    }
    return sight;
}

class KilnAppRoadCharactersTest : public kiln_test::AppServedTreeTest {
protected:
    KilnAppRoadCharactersTest() : AppServedTreeTest("kiln-roadchars") {}

    void GiveTreeKey() { AppServedTreeTest::GiveTreeKey(KILN_APP_WORLD_TREE); }

    // Puts the client in game as the road's local player over a game connection to
    // tools/game_server.py playing the road's steps.
    void EnterRoad(KilnApp& app, const Json::Value& road)
    {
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
    }
};

} // namespace

// The Guard and the second player take the served movement set, play its stand animation, and
// their built models (the served character model) are collected by the frame's main view where
// the characters stand. Without a movement set with a stand animation no character asks for a
// model; without the model lists or body part nothing is built; without the scene's tick reaching
// the characters' update their models stay at the world's origin.
TEST_F(KilnAppRoadCharactersTest, TheGuardAndTheSecondPlayerAreBuiltAndDrawnInTheFrame)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    const Json::Value world = ServedWorld(KILN_APP_WORLD_TREE);
    const Json::Value road = RoadCharactersScript();
    ASSERT_TRUE(road["steps"].isArray()) << "the road's script did not print";
    const Json::Value& characters = world["characters"];
    ASSERT_TRUE(characters.isObject()) << "world.json names the road's characters";
    const int32_t stand = characters["movementSet"]["stand"].asInt();
    const int32_t movementSet = characters["movementSet"]["id"].asInt();

    KilnApp app;
    StartApp(app, server.Port());
    // As in the running client, the game comes after the definitions are ready.
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!app.DefinitionsReady() && std::chrono::steady_clock::now() < ready) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(app.DefinitionsReady());
    EnterRoad(app, road);
    ASSERT_EQ(app.Mode(), AppMode::Game);
    const Subsystems& s = app.SubsystemObjects();

    auto guard = [&]() -> const Character* {
        return s.npcTable ? s.npcTable->Find(road["guard"].asInt()).Get() : nullptr;
    };
    auto other = [&]() -> const Character* {
        return s.playerTable ? s.playerTable->Slot(road["other"].asInt()).Get() : nullptr;
    };
    auto root = [&]() -> const SceneNode* {
        const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
        return scene ? scene->Root() : nullptr;
    };
    auto both = [&] {
        const RoadCharacterSight g = SeeRoadCharacter(guard(), root());
        const RoadCharacterSight o = SeeRoadCharacter(other(), root());
        return g.built && g.collected && g.placed && o.built && o.collected && o.placed;
    };
    // Whole frames: the tick runs the world's step, the frame step applies the players' looks
    // between two frames, and the world is drawn into the main context (which has no window
    // here, so the application's own frame does not draw it).
    RenderContext* context = RenderDevice::Get() != nullptr ? RenderDevice::Get()->MainContext() : nullptr;
    ASSERT_NE(context, nullptr);
    const WorldRenderRect output {0, 0, context->Width(), context->Height()};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!both() && std::chrono::steady_clock::now() < deadline) {
        app.Frame(0.02f);
        (void)app.FrameStepsOfApp().CharacterLoads();
        app.RenderWorldInto(output);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(app.Mode(), AppMode::Game);
    ASSERT_NE(root(), nullptr) << "the road's first scene made no scene";

    struct Row {
        const char* name;
        const Character* character;
        const Json::Value& tile;
    };
    // The second player's body is read with the served body-slot layout: a body written for
    // another layout shifts every field after it, its name included.
    const auto* player = dynamic_cast<const PlayerCharacter*>(other());
    ASSERT_NE(player, nullptr);
    EXPECT_STREQ(player->server.displayName.CStr(), road["otherName"].asCString());

    const Row rows[] = {{"Guard", guard(), road["guardTile"]}, {"second player", other(), road["otherTile"]}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.character, nullptr) << "the character was not made";
        const Character& c = *row.character;
        EXPECT_EQ(c.GetMovementSetId(), movementSet);
        ASSERT_NE(c.MovementSet(), nullptr) << "the served movement set was not found";
        EXPECT_EQ(c.MovementSet()->standAnimation, stand);
        ASSERT_NE(c.Animation(), nullptr) << "the character has no animation state";
        EXPECT_EQ(c.Animation()->base.current.id, stand) << "it does not stand in its stand animation";
        const RoadCharacterSight sight = SeeRoadCharacter(&c, root());
        ASSERT_NE(sight.shown, nullptr) << "no model is shown";
        EXPECT_TRUE(sight.built) << "the shown model has " << sight.shown->meshParts.Size() << " parts, state "
                                 << int32_t(sight.shown->state);
        EXPECT_EQ(c.culled, 0) << "the declutter culled it";
        EXPECT_NE(c.StateCode(), -1) << "it takes no part in the frame";
        EXPECT_TRUE(c.IsVisibleOnLevel());
        EXPECT_TRUE(sight.collected) << "the last main view did not collect it";
        const Vector3f at = c.Node()->GetWorldPosition();
        const float* matrix = c.Animation()->worldMatrix.m;
        EXPECT_TRUE(sight.placed) << "the model is drawn at " << matrix[12] << "," << matrix[13] << "," << matrix[14]
                                  << ", the character stands at " << at.x << "," << at.y << "," << at.z;
        EXPECT_EQ(int32_t(at.x) / 512, row.tile[0].asInt());
        EXPECT_EQ(int32_t(at.z) / 512, row.tile[1].asInt());
    }

    // The shown models are animated in the frame: the world render brings each one up to the
    // frame it draws (the tick's overlay list holds it) and its animator evaluates the stand
    // animation for the parts' poses. Without the characters on the overlay list the animator
    // never runs and the parts draw in their bind pose. (The served frames move none of the
    // character model's bones, so the poses themselves stay at identity.)
    // Frames a tick apart, so that every one runs the world's update.
    for (int32_t k = 0; k < 5; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        app.Frame(0.02f);
        app.RenderWorldInto(output);
    }
    const uint64_t lastFrame = app.LoopFrames();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Model* shown = row.character->ShownModel();
        ASSERT_NE(shown, nullptr);
        const kiln_test::AnimatedPartsSight parts = kiln_test::SeeAnimatedParts(*shown, lastFrame);
        ASSERT_GT(parts.animated, 0u) << "no part of the shown model is bound to an animator";
        EXPECT_EQ(parts.atFrame, parts.animated) << "not brought up to the drawn frame";
        EXPECT_EQ(parts.evaluated, parts.animated) << "the animator never evaluated";
    }
    app.Shutdown();
}

namespace {

// The road's steps up to the player entry, then the second player's looks, each sent
// (message 36) only once the client has sent message 28 with the look's number, so that the test
// sees every look before the next arrives (message 28 has a one-byte body and no sender in the
// client). A look lists the carried body slots that wear the road's body part; the entry's own
// look is {0}. Also the figures of the body part's model as its builder writes it.
constexpr int kRoadLookGate = 28;

Json::Value RoadLooksScript()
{
    return kiln_test::PythonJson(
        "/usr/bin/python3 -c \"import sys, json; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
        "import standins; from world import test_world, models; "
        "steps = standins.road_script()['game']['steps']; "
        "steps = steps[:[x.get('send') for x in steps].index(36) + 1]; "
        "centre = [c * 64 + 32 for c in test_world.CENTRE]; "
        "looks = [[1], [2], [3], [0, 1], [1], [2], [3], [0, 1], [0], [0, 1], [0]]; "
        "bodies = standins.road_other_player_looks(centre, looks); "
        "gates = [s for k, b in enumerate(bodies) for s in ({'expect_bytes': 28, 'body': '%02x' % k, "
        "'timeout': 600000}, {'send': 36, 'body': b.hex()})]; "
        "m = models.expect_model(models.character()); "
        "print(json.dumps({'steps': [x for x in steps if 'wait' in x or x.get('send') in (84, 36)] + gates, "
        "'local': standins.ROAD_PLAYER_INDEX, 'other': standins.ROAD_OTHER_PLAYER, 'looks': looks, "
        "'parts': len(m['mesh_parts']) + len(m['quad_parts']), "
        "'vertices': sum(len(p['positions']) for p in m['mesh_parts'])}))\"");
}

// The second player's look as its model set holds it: which slots wear a body part.
std::vector<int32_t> RoadLookSlots(const ModelResourceSet& set)
{
    std::vector<int32_t> worn;
    for (size_t i = 0; i < set.appearance.slots.Size(); ++i)
        if (set.appearance.slots[i].firstId != ModelResourceSet::kNone)
            worn.push_back(int32_t(i));
    return worn;
}

// What the second player wears and how far its model is, for a failure's message.
std::string RoadLookState(PlayerCharacter* p)
{
    if (p == nullptr)
        return "no second player";
    std::ostringstream o;
    o << "pending look " << (p->server.pending ? "yes" : "no") << ", state code " << p->StateCode();
    if (!p->appearanceModels)
        return o.str() + ", no model set";
    const ModelResourceSet& set = *p->appearanceModels;
    o << ", wears";
    for (int32_t slot : RoadLookSlots(set))
        o << ' ' << slot;
    const AssetHandle& handle = set.modelHandles[size_t(ModelResourceSet::CacheGroup::Primary)];
    o << ", model " << (handle.GetModel() ? int32_t(handle.GetModel()->state) : -1) << ", request "
      << (handle.Request() ? "yes" : "no");
    return o.str();
}

} // namespace

// The second player changes looks as the game stand-in sends them: each new look is built on
// the asset queue from its body parts, and the merged model holds every worn part; a look worn
// among the last four comes back as the model built for it, with no part asked for; the fifth
// look since pushes the oldest out, so wearing it again builds it again, and two looks worn in
// turn then keep coming from the cache.
TEST_F(KilnAppRoadCharactersTest, TheSecondPlayersLooksAreBuiltOnceAndTheRecentFourComeBackFromTheCache)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    const Json::Value road = RoadLooksScript();
    ASSERT_TRUE(road["steps"].isArray()) << "the road's script did not print";
    const Json::Value& looks = road["looks"];
    const size_t modelParts = road["parts"].asUInt();
    const int64_t modelVertices = road["vertices"].asInt64();
    ASSERT_GT(modelParts, 0u);

    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_TRUE(RunFramesUntil(app, [&] { return app.DefinitionsReady(); }, std::chrono::seconds(120)));
    EnterRoad(app, road);
    ASSERT_EQ(app.Mode(), AppMode::Game);
    const Subsystems& s = app.SubsystemObjects();
    auto other = [&]() -> PlayerCharacter* {
        return s.playerTable ? dynamic_cast<PlayerCharacter*>(s.playerTable->Slot(road["other"].asInt()).Get())
                             : nullptr;
    };
    // The look the second player wears once its model is assembled, else nothing.
    auto builtLook = [&]() -> std::vector<int32_t> {
        PlayerCharacter* p = other();
        if (p == nullptr || !p->appearanceModels)
            return {};
        const AssetHandle& handle = p->appearanceModels->modelHandles[size_t(ModelResourceSet::CacheGroup::Primary)];
        if (handle.Request() || !handle.GetModel() || handle.GetModel()->state != ModelState::Finalised)
            return {};
        return RoadLookSlots(*p->appearanceModels);
    };
    auto lookOf = [](const Json::Value& look) {
        std::vector<int32_t> out;
        for (const Json::Value& slot : look)
            out.push_back(slot.asInt());
        return out;
    };

    // The model first built for each look.
    std::map<std::vector<int32_t>, const Model*> firstBuilt;
    struct Seen {
        std::vector<int32_t> look;
        bool built = false;
    };
    std::vector<Seen> seen;
    auto see = [&](const std::vector<int32_t>& look) {
        SCOPED_TRACE(testing::Message() << "look " << seen.size());
        ASSERT_TRUE(RunFramesUntil(app, [&] { return builtLook() == look; }, std::chrono::seconds(120)))
            << "the look was not built: " << RoadLookState(other());
        const ModelResourceSet& set = *other()->appearanceModels;
        const Model& model = *set.modelHandles[size_t(ModelResourceSet::CacheGroup::Primary)].GetModel();
        // A look built here asked for its parts, which the set keeps; one from the cache asked
        // for none.
        bool asked = false;
        for (const auto& handles : set.partHandles)
            asked = asked || handles[size_t(ModelResourceSet::CacheGroup::Primary)].HoldsAnything();
        seen.push_back({look, asked});
        const auto first = firstBuilt.find(look);
        if (asked || first == firstBuilt.end())
            firstBuilt[look] = &model;
        else
            EXPECT_EQ(&model, first->second) << "a cached look is the model built for it";
        EXPECT_EQ(model.meshParts.Size() + model.quadParts.Size(), modelParts * look.size());
        int64_t vertices = 0;
        for (const CompiledPartEntry& entry : model.compiledGeometry)
            vertices += entry.vertexCount;
        EXPECT_EQ(vertices, modelVertices * int64_t(look.size()));
    };

    see({0});
    if (HasFatalFailure())
        return;
    for (Json::ArrayIndex k = 0; k < looks.size(); ++k) {
        SharedPtr<ClientMessage> gate = ClientMessage::Begin(*app.GetConnections()->Game(), kRoadLookGate);
        ASSERT_TRUE(gate);
        gate->Buffer().WriteU8(uint8_t(k));
        ASSERT_TRUE(ClientMessage::Send(*app.GetConnections()->Game(), gate));
        see(lookOf(looks[k]));
        if (HasFatalFailure())
            break;
    }
    // Built: the entry's look and the four new ones; the same four again from the cache; the
    // entry's look, pushed out by the fourth new one, built again; then it and the last new one
    // in turn from the cache.
    const std::vector<bool> expected = {true, true, true, true, true, false, false, false, false, true, false, false};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].built, expected[i]) << "look " << i;
    app.Shutdown();
}
