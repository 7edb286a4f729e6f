/*
 * Drives WorldState::Tick against a recording host and checks the order of the passes, the values
 * handed to characters, the focus point and the loading hold. The host's fields are the inputs of
 * a tick, and its call, step and square lists are the outputs. State carries over between ticks in
 * WorldState: the percentage returned by UpdateMapSquares is kept in loadingHold.lastValue, and
 * the focus stays until the character moves too far from it. Several tests therefore run many
 * ticks on one world, in a fixed order. The last test calls AdvanceTransitionRadius directly on a
 * SceneManager.
 */
#include "scene/SceneManager.h"
#include "world/WorldState.h"
#include "world/WorldTickHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The application's collections as a recording double: every pass and scene service appends its
// name, so a test reads the order the update walked them in and the values it handed on.
class RecordingHost final : public WorldTickHost {
public:
    // Players and NPCs may share an index, as 7 does in one test, so the kind is stored beside it.
    struct Step {
        bool npc;
        int32_t index;
        CharacterStepValues values;
    };
    // The focus is stored by value because the host receives it by reference and later ticks may
    // change it.
    struct SquareCall {
        Vector3f focus;
        uint64_t flags;
        int32_t mode;
    };

    std::vector<std::string> calls;
    std::vector<Step> steps;
    std::vector<SquareCall> squareCalls;

    WorldLocalPlayer local;
    // An empty entry is a position that is counted but whose lookup returns false.
    std::vector<std::optional<int32_t>> players;
    std::vector<std::optional<int32_t>> npcs;
    // Holds at most eight entries, since HintIconTargets copies all of them into an array of
    // eight.
    std::vector<int32_t> hintTargets;
    int32_t mode = 30;
    bool surface = true;
    // HasCurrentScene answers from this flag and not from the SceneManager below, so a test can
    // play a tick with a scene without creating one.
    bool scene = true;
    int32_t threshold = 32768;
    // What UpdateMapSquares reports as loaded, from 0 to 100 in these tests.
    int32_t percentage = 100;
    WorldFocusCharacter character;
    SceneManager scenes { SceneManager::Services {} };

    void ClearOverlayInstances() override { calls.push_back("overlays"); }
    WorldLocalPlayer LocalPlayer() override { return local; }
    size_t ActivePlayerCount() override { return players.size(); }
    // The index is written only when the entry exists; on false the caller's value is left as it
    // was.
    bool ActivePlayer(size_t position, int32_t& index) override
    {
        if (!players[position])
            return false;
        index = *players[position];
        return true;
    }
    void StepPlayer(int32_t index, const CharacterStepValues& values) override
    {
        calls.push_back("player " + std::to_string(index));
        steps.push_back({ false, index, values });
    }
    size_t ActiveNpcCount() override { return npcs.size(); }
    bool ActiveNpc(size_t position, int32_t& index) override
    {
        if (!npcs[position])
            return false;
        index = *npcs[position];
        return true;
    }
    void StepNpc(int32_t index, const CharacterStepValues& values) override
    {
        calls.push_back("npc " + std::to_string(index));
        steps.push_back({ true, index, values });
    }
    // Only the returned number of entries is written; the rest of the array keeps what the caller
    // put there.
    size_t HintIconTargets(int32_t (&targets)[8]) override
    {
        for (size_t i = 0; i < hintTargets.size(); ++i)
            targets[i] = hintTargets[i];
        return hintTargets.size();
    }
    void UpdateProjectiles(int32_t) override { calls.push_back("projectiles"); }
    void UpdateItemStacks(int32_t) override { calls.push_back("item stacks"); }
    void UpdateSpotEffects(int32_t) override { calls.push_back("spot effects"); }
    void UpdatePlacementChanges() override { calls.push_back("placement changes"); }
    void UpdateHints() override { calls.push_back("hints"); }
    void UpdateModelEntities() override { calls.push_back("models"); }
    void UpdateMarkers() override { calls.push_back("markers"); }
    int32_t AppMode() override { return mode; }
    bool HasDrawingSurface() override { return surface; }
    double FrameDeltaSeconds() override { return 0.02; }
    SceneManager& Scenes() override { return scenes; }
    bool HasCurrentScene() override { return scene; }
    void TickScene(int32_t tick) override { calls.push_back("scene tick " + std::to_string(tick)); }
    void ClearChangedAreas() override { calls.push_back("changed areas"); }
    int32_t FocusThreshold() override { return threshold; }
    int32_t UpdateMapSquares(int32_t, const Vector3f& focus, uint64_t flags, int32_t streamingMode) override
    {
        calls.push_back("map squares");
        squareCalls.push_back({ focus, flags, streamingMode });
        return percentage;
    }
    WorldFocusCharacter FocusCharacter() override { return character; }

    // The local character standing on tile (x, z) of level 0.
    void PlaceCharacter(int32_t tileX, int32_t tileZ)
    {
        character.present = true;
        character.level = 0;
        character.tileX = tileX;
        character.tileZ = tileZ;
        // The position is the middle of a 512-unit tile: tile 10 gives 10 * 512 + 256 = 5376. The
        // focus is expected at the tile's corner, 5120, so the two differ by 256 even when the
        // character has not moved.
        character.worldPosition = { float(tileX * 512 + 256), 0.0f, float(tileZ * 512 + 256) };
    }
};

TEST(WorldTickTest, WalksTheCollectionsInTheirFixedOrder)
{
    RecordingHost host;
    // The empty entry between 3 and 5 must be skipped without ending the walk over the players.
    host.players = { 3, std::nullopt, 5 };
    host.npcs = { 7 };
    host.PlaceCharacter(10, 10);
    WorldState world;
    world.Tick(42, 9, host);

    const std::vector<std::string> expected = {
        "overlays",    "player 3",          "player 5", "npc 7",   "projectiles",   "item stacks",
        "spot effects", "placement changes", "hints",    "models",  "markers",       "scene tick 42",
        "changed areas", "map squares",
    };
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(host.scenes.lastUpdateTick, 42u);
}

TEST(WorldTickTest, SceneTicksOnlyInGame)
{
    struct Case {
        int32_t mode;
        bool scene;
        bool ticks;
        bool clears;
    };
    // The mode decides whether the scene ticks, while the changed areas are cleared in any of
    // these modes as long as there is a scene.
    const Case cases[] = {
        // mode  scene  ticks  clears
        { 30,    true,  true,  true },
        { 10,    true,  false, true },
        { 35,    true,  false, true },
        { 30,    false, false, false },
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.mode = c.mode;
        host.scene = c.scene;
        WorldState world;
        world.Tick(5, 0, host);
        // Looks for one name anywhere in the list, since the order is already covered by the test
        // above.
        auto has = [&](const std::string& name) {
            return std::find(host.calls.begin(), host.calls.end(), name) != host.calls.end();
        };
        EXPECT_EQ(has("scene tick 5"), c.ticks) << "mode " << c.mode << " scene " << c.scene;
        EXPECT_EQ(has("changed areas"), c.clears) << "mode " << c.mode << " scene " << c.scene;
        // Without a scene no square is streamed and the load counts as 0.
        EXPECT_EQ(has("map squares"), c.scene);
        EXPECT_EQ(world.loadingHold.lastValue, c.scene ? 100 : 0);
    }
}

TEST(WorldTickTest, CharactersAreToldWhetherTheyAreTheTargetTheLocalPlayerOrAHintTarget)
{
    RecordingHost host;
    host.local.present = true;
    host.local.localIndex = 5;
    // The local player deals with NPC 7; a player with index 7 is not that target.
    host.local.targetReference = 0x10007;
    host.players = { 7, 5 };
    // Hint icons name 9 (whatever their kind); the id after the missing entry is never reached.
    host.hintTargets = { 2, 9 };
    // Unlike an empty player entry, an empty NPC entry ends the walk, so 11 gets no step and the
    // expected table has five rows.
    host.npcs = { 7, 9, 4, std::nullopt, 11 };
    WorldState world;
    // Comes back as updateMode in each step and as the low 3 of the packed words.
    world.worldUpdateValue = 3;
    world.Tick(1, 0, host);

    struct Expected {
        bool npc;
        int32_t index;
        bool hint;
        bool target;
        bool local;
    };
    const Expected expected[] = {
        // npc    index  hint   target local
        { false,  7,     false, false, false },
        { false,  5,     false, false, true },
        { true,   7,     false, true,  false },
        { true,   9,     true,  false, false },
        { true,   4,     false, false, false },
    };
    ASSERT_EQ(host.steps.size(), std::size(expected));
    for (size_t i = 0; i < host.steps.size(); ++i) {
        const RecordingHost::Step& step = host.steps[i];
        EXPECT_EQ(step.npc, expected[i].npc) << i;
        EXPECT_EQ(step.index, expected[i].index) << i;
        EXPECT_EQ(step.values.hintTarget, expected[i].hint) << i;
        EXPECT_EQ(step.values.interactionTarget, expected[i].target) << i;
        EXPECT_EQ(step.values.localPlayer, expected[i].local) << i;
        EXPECT_EQ(step.values.updateMode, 3) << i;
        EXPECT_EQ(step.values.tick, 1) << i;
    }
    // The information word from the low bits up: mode, hint, target, local, zero.
    EXPECT_EQ(host.steps[1].values.Packed(), 0x0001000000000003ull);
    // Step 3 is NPC 9, whose hint flag sets bit 32; step 1 above is the local player 5, whose flag
    // sets bit 48. Both carry mode 3 in the low bits.
    EXPECT_EQ(host.steps[3].values.Packed(), 0x0000000100000003ull);
}

TEST(WorldTickTest, EveryOneOfTheEightHintIconsMakesItsCharacterAHintTarget)
{
    RecordingHost host;
    // Fills the whole array and puts 9 in the last place, so a search that stopped one entry short
    // would miss it. NPC 8 is in none of the places.
    host.hintTargets = { 1, 2, 3, 4, 5, 6, 7, 9 };
    host.npcs = { 9, 8 };
    WorldState world;
    world.Tick(1, 0, host);
    ASSERT_EQ(host.steps.size(), 2u);
    EXPECT_TRUE(host.steps[0].values.hintTarget);
    EXPECT_FALSE(host.steps[1].values.hintTarget);

    // With fewer icons the unused entries name nobody, not character 0.
    RecordingHost fewer;
    fewer.hintTargets = { 3 };
    fewer.npcs = { 0, 3 };
    world.Tick(2, 0, fewer);
    ASSERT_EQ(fewer.steps.size(), 2u);
    EXPECT_FALSE(fewer.steps[0].values.hintTarget);
    EXPECT_TRUE(fewer.steps[1].values.hintTarget);
}

TEST(WorldTickTest, WithoutALocalPlayerNoCharacterIsTheTarget)
{
    RecordingHost host;
    // Index 0 of kind 255 is what the default reference names; no character answers it.
    host.players = { 0 };
    host.npcs = { 0 };
    WorldState world;
    world.Tick(1, 0, host);
    ASSERT_EQ(host.steps.size(), 2u);
    EXPECT_FALSE(host.steps[0].values.interactionTarget);
    EXPECT_FALSE(host.steps[0].values.localPlayer);
    EXPECT_FALSE(host.steps[1].values.interactionTarget);
}

TEST(WorldTickTest, LoadAcknowledgementReachesCharactersOnlyWhileTheWorldLoads)
{
    struct Case {
        int32_t lastLoad;
        uint8_t ack;
    };
    // The limit lies between 94 and 95: at 94 the acknowledgement is still passed on, at 95 it is
    // replaced by 0.
    const Case cases[] = { { 0, 1 }, { 94, 1 }, { 95, 0 }, { 100, 0 } };
    for (const Case& c : cases) {
        RecordingHost host;
        host.players = { 1 };
        WorldState world;
        world.ackPending = 1;
        // Characters step before the squares are streamed, so they see the load left by the
        // previous tick. The 100 that the host reports during this tick comes too late to change
        // their value.
        world.loadingHold.lastValue = c.lastLoad;
        world.Tick(1, 0, host);
        ASSERT_EQ(host.steps.size(), 1u);
        EXPECT_EQ(host.steps[0].values.ack, c.ack) << "last load " << c.lastLoad;
    }
}

TEST(WorldTickTest, JumpBelowTwentyPercentHoldsTheWorldUntilNinety)
{
    RecordingHost host;
    host.PlaceCharacter(10, 10);
    WorldState world;
    // The unset focus takes the character's tile at once, 10 * 512 = 5120, and with 100 % loaded
    // this first placement starts no hold.
    world.Tick(0, 0, host);
    ASSERT_FALSE(world.loadingHold.on);
    EXPECT_EQ(world.focus.x, 5120.0f);
    EXPECT_EQ(world.focus.z, 5120.0f);
    EXPECT_EQ(host.squareCalls.back().mode, 2);

    // A jump of more than the draw distance while the squares there are 10 % loaded.
    host.PlaceCharacter(200, 10);
    // Tile 200 puts the character at x = 102656, which is 97536 from the focus and far beyond the
    // threshold of 32768. Only this distance together with the low percentage starts the hold.
    host.percentage = 10;
    world.Tick(1, 0, host);
    EXPECT_TRUE(world.loadingHold.on);
    EXPECT_EQ(world.focus.x, 102400.0f);

    // The first 200 ticks of the hold ask for the loading work, stream in mode 1.
    for (int32_t tick = 2; tick <= 201; ++tick) {
        // Ticks 2 to 201 are exactly 200 calls. The tick that started the hold is not among them,
        // which is why the counter reads 200 after the loop.
        world.Tick(tick, 0, host);
        ASSERT_EQ(host.squareCalls.back().flags, 0x6fu) << tick;
        ASSERT_EQ(host.squareCalls.back().mode, 1) << tick;
    }
    EXPECT_EQ(world.loadingHold.counter, 200);
    // The 201st tick of the hold drops to the smaller flag set, but the hold itself does not time
    // out: it waits for the percentage.
    world.Tick(202, 0, host);
    EXPECT_EQ(host.squareCalls.back().flags, 0x64u);
    EXPECT_TRUE(world.loadingHold.on);

    // One below the release value keeps the hold; 90 itself ends it and puts the counter back to
    // 0.
    host.percentage = 89;
    world.Tick(203, 0, host);
    EXPECT_TRUE(world.loadingHold.on);
    host.percentage = 90;
    world.Tick(204, 0, host);
    EXPECT_FALSE(world.loadingHold.on);
    EXPECT_EQ(world.loadingHold.counter, 0);
    // The call that returned 90 had already been given its mode, so mode 2 can only be seen in the
    // next tick's call.
    world.Tick(205, 0, host);
    EXPECT_EQ(host.squareCalls.back().mode, 2);
}

TEST(WorldTickTest, LowLoadWithoutAJumpDoesNotHold)
{
    RecordingHost host;
    host.PlaceCharacter(10, 10);
    host.percentage = 5;
    WorldState world;
    // Starts the focus on the character's own tile, so there is no jump and 5 % alone must not
    // start a hold.
    world.focus = { 0, 5120.0f, 0.0f, 5120.0f };
    for (int32_t tick = 0; tick < 3; ++tick)
        world.Tick(tick, 0, host);
    EXPECT_FALSE(world.loadingHold.on);
    EXPECT_EQ(world.loadingHold.lastValue, 5);
}

TEST(WorldTickTest, SetFocusStaysWhileTheCharacterIsWithinTheThreshold)
{
    RecordingHost host;
    host.threshold = 16384;
    WorldState world;
    world.focus = { 0, 5120.0f, 0.0f, 5120.0f };
    // 16,384 units away in x and just inside in z after truncation: never beyond the threshold.
    for (int32_t tick = 0; tick < 50; ++tick) {
        // The x distance of 16384.9 truncates to 16384, which equals the threshold and does not
        // exceed it. The z distance is the same size in the negative direction, so the comparison
        // has to work on magnitudes.
        host.character = { true, { 5120.0f + 16384.9f, 0.0f, 5120.0f - 16384.0f }, 0, 42, 0 };
        world.Tick(tick, 0, host);
        ASSERT_EQ(world.focus.x, 5120.0f) << tick;
        ASSERT_EQ(world.focus.z, 5120.0f) << tick;
    }
    EXPECT_EQ(host.squareCalls.back().focus.x, 5120.0f);
    // One unit more moves it to the character's tile, along either axis.
    host.character.worldPosition.x = 5120.0f + 16385.0f;
    // The focus lands on tile 42, at 42 * 512 = 21504, and not on the character's own x of 21505.
    world.Tick(50, 0, host);
    EXPECT_EQ(world.focus.x, 42.0f * 512.0f);

    world.focus = { 0, 5120.0f, 0.0f, 5120.0f };
    // Here only z is too far away, by 16385, yet both axes move. The world x still equals the old
    // focus while the tile says 42, which shows that the new focus comes from the tile and not
    // from the position.
    host.character = { true, { 5120.0f, 0.0f, 5120.0f - 16385.0f }, 0, 42, 7 };
    world.Tick(51, 0, host);
    EXPECT_EQ(world.focus.x, 42.0f * 512.0f);
    EXPECT_EQ(world.focus.z, 7.0f * 512.0f);
}

TEST(WorldTickTest, WithoutASceneOnlyAnUnsetFocusFollowsTheCharacter)
{
    RecordingHost host;
    host.scene = false;
    host.PlaceCharacter(300, 400);
    WorldState world;
    world.Tick(0, 0, host);
    EXPECT_EQ(world.focus.level, 0);
    EXPECT_EQ(world.focus.x, 300.0f * 512.0f);
    EXPECT_EQ(world.focus.z, 400.0f * 512.0f);

    // A move of 290 tiles would pass the threshold with a scene; without one, a focus that is
    // already set stays where it was.
    host.PlaceCharacter(10, 10);
    world.Tick(1, 0, host);
    EXPECT_EQ(world.focus.x, 300.0f * 512.0f);
    EXPECT_TRUE(host.squareCalls.empty());

    // Without a character an unset focus stays unset.
    RecordingHost empty;
    WorldState unset;
    unset.Tick(0, 0, empty);
    EXPECT_FALSE(unset.focus.IsSet());
}

TEST(WorldTickTest, StreamingModeFollowsThePendingAreaAndTheHold)
{
    struct Case {
        bool areaActive;
        bool holdOn;
        int32_t mode;
    };
    // A pending area wins over the hold and gives mode 0 in both rows; the hold alone gives 1, and
    // neither gives 2.
    const Case cases[] = { { true, true, 0 }, { true, false, 0 }, { false, true, 1 }, { false, false, 2 } };
    for (const Case& c : cases) {
        RecordingHost host;
        host.percentage = 50;
        WorldState world;
        if (c.areaActive) {
            world.areaRequest.level = 0;
            world.areaRequest.x = 3;
            world.areaRequest.y = 4;
            world.areaRequest.enable = true;
        }
        // Set before the tick because the mode is chosen from the state at the time of the
        // streaming call, so one tick is enough.
        world.loadingHold.on = c.holdOn;
        world.Tick(0, 0, host);
        ASSERT_EQ(host.squareCalls.size(), 1u);
        EXPECT_EQ(host.squareCalls[0].mode, c.mode) << c.areaActive << c.holdOn;
    }
}

TEST(WorldTickTest, NoSquaresStreamWithoutADrawingSurface)
{
    RecordingHost host;
    host.surface = false;
    WorldState world;
    world.Tick(0, 0, host);
    EXPECT_TRUE(host.squareCalls.empty());
    // The host would report 100, but it is never asked, so the load counts as 0.
    EXPECT_EQ(world.loadingHold.lastValue, 0);
}

TEST(WorldTickTest, TransitionRadiusClampsAtItsLimits)
{
    struct Case {
        int32_t state;
        float radius;
        double seconds;
        int32_t stateAfter;
        float radiusAfter;
        float innerAfter;
    };
    // State 1 grows by 30000 units a second and state 2 shrinks by 10000. In the first row 4990 +
    // 600 is cut to 5000; in the row with 150 the step of 200 goes below zero, so the radius
    // becomes 0 and the state 0. The inner radius trails by 1000 and never goes below 0: 1300
    // gives 300, while 700 gives 0.
    const Case cases[] = {
        // state radius  seconds  state' radius'  inner'
        { 1,    4990.0f, 0.02,    1,     5000.0f, 4000.0f },
        { 1,    5000.0f, 0.02,    1,     5000.0f, -1.0f },
        { 1,    100.0f,  0.02,    1,     700.0f,  0.0f },
        { 1,    1000.0f, 0.01,    1,     1300.0f, 300.0f },
        { 2,    5000.0f, 0.02,    2,     4800.0f, 3800.0f },
        { 2,    150.0f,  0.02,    0,     0.0f,    0.0f },
        // Shrinking to exactly nothing ends the transition too.
        { 2,    5000.0f, 0.5,     0,     0.0f,    0.0f },
        { 2,    100.5f,  0.01,    2,     0.5f,    0.0f },
        { 0,    300.0f,  0.02,    0,     300.0f,  0.0f },
    };
    for (const Case& c : cases) {
        SceneManager scenes { SceneManager::Services {} };
        scenes.revealMode = c.state;
        scenes.revealRadius = c.radius;
        // A radius already at the limit leaves every field as it was (-1 marks them here).
        scenes.innerRadius = -1.0f;
        // The square of the -1 marker, so the comparison with innerAfter squared also holds for
        // the row that must leave the fields alone.
        scenes.innerRadiusSquared = 1.0f;
        WorldState::AdvanceTransitionRadius(scenes, c.seconds);
        EXPECT_EQ(scenes.revealMode, c.stateAfter) << c.radius;
        EXPECT_FLOAT_EQ(scenes.revealRadius, c.radiusAfter) << c.radius;
        // The idle row keeps the -1 marker, so its last column is not compared.
        if (c.state != 0) {
            EXPECT_FLOAT_EQ(scenes.innerRadius, c.innerAfter) << c.radius;
            EXPECT_FLOAT_EQ(scenes.innerRadiusSquared, c.innerAfter * c.innerAfter) << c.radius;
        }
    }
    SceneManager scenes { SceneManager::Services {} };
    scenes.revealMode = 1;
    scenes.revealRadius = 4990.0f;
    WorldState::AdvanceTransitionRadius(scenes, 0.02);
    // The square is taken after the cut to 5000, giving 25,000,000, and not from the uncut 5590.
    EXPECT_FLOAT_EQ(scenes.revealRadiusSquared, 25000000.0f);
}

} // namespace
} // namespace hvn
