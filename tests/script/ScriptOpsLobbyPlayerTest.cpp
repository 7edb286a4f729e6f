// The local player's entity (heading, description value, counter, body type), the phrase search,
// the text patterns and the account, client-parameter, tick and stat values, run through the
// interpreter over stores filled directly.

#include "core/String.h"
#include "definitions/NameSearch.h"
#include "login/ClientParams.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptTestSupport.h"
#include "vars/StatTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

// Scripts read the local player, the phrase search, the text patterns and the account values from
// plain objects that the tests fill. The fixture installs callbacks in the environment that return
// null until a test sets a flag, so one script can be run before and after its data appears. Run
// assembles a body, runs it and copies both stacks into an outcome. A script that needs an absent
// player may suspend, and one test drives the runner's Tick by hand to see such a run wait, repeat
// its instruction and finish.
class StatsEnvironment final : public ScriptEnvironment {
public:
    const StatTable* Stats() const override { return statsPresent ? &stats : nullptr; }
    StatTable stats;
    bool statsPresent = false;
};

// Phrase names: the first source "Bob", "apple", "bob", "Zed"; the second "bobcat" (id 0x8000)
// and "cab" which may not be searched.
class PhraseNames final : public NameSearchSource {
public:
    int32_t FirstCount() const override { return 4; }
    int32_t SecondCount() const override { return 2; }
    // An entry that may not be searched is reported through the flag; the return value is true for
    // each id.
    bool Describe(int32_t id, String& name, bool& searchable) override
    {
        static const char* const kFirst[] = { "Bob", "apple", "bob", "Zed" };
        // Ids below 4 index kFirst, while the second source counts from 0x8000, so "cab" is
        // 0x8001.
        if (id < 4) {
            name = String(kFirst[id]);
            searchable = true;
        } else {
            name = String(id == 0x8000 ? "bobcat" : "cab");
            searchable = id == 0x8000;
        }
        return true;
    }
};

// Both flags stay false if the script was not assembled or ended with a status other than finished
// or suspended. The values are listed from the bottom of each stack to its top.
struct LobbyPlayerOutcome {
    bool finished = false;
    bool suspended = false;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

// A rotation about the y axis by an angle in radians: a unit quaternion holds the sine and cosine
// of half the angle, so 1 rad gives y = 0.479 and w = 0.878.
Quaternion AboutUp(double angle)
{
    return Quaternion { 0.0f, float(std::sin(angle / 2)), 0.0f, float(std::cos(angle / 2)) };
}

class ScriptOpsLobbyPlayerTest : public ::testing::Test {
protected:
    ScriptOpsLobbyPlayerTest()
    {
        h.runner.SetEnvironment(&environment);
        ScriptLobbyState& lobby = environment.Lobby();
        // The flag is read at each call, so a test can make the player appear between runs, or
        // while a run is suspended, without installing the callback again.
        environment.Client().localPlayer = [this]() -> const LocalPlayerInfo* { return playerPresent ? &player : nullptr; };
        lobby.playerEntity = [this]() -> const ScriptPlayerEntity* { return entityPresent ? &entity : nullptr; };
    }

    LobbyPlayerOutcome Run(const std::string& body)
    {
        LobbyPlayerOutcome out;
        // Each body gets a new id, from 100 upwards, which leaves lower ids free for scripts that
        // a test adds itself.
        const uint32_t id = m_nextId++;
        if (!h.Add(id, body + "\nReturn\n")) {
            // A fatal assertion can only be used in a function returning void, so the failure is
            // recorded here and an empty outcome goes back to the caller.
            ADD_FAILURE() << "not assembled: " << body;
            return out;
        }
        const ScriptStatus* status = h.Run(id);
        out.finished = h.Finished(status);
        out.suspended = h.Failed(status, ScriptStatusCode::Suspend);
        // Only the first intCount slots are live; whatever lies above them in the array is not
        // part of the result.
        out.ints.assign(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        for (uint32_t i = 0; i < h.state->objectCount; ++i) {
            const String& s = h.state->objectStack[i].value.AsString();
            out.texts.emplace_back(s.Begin(), s.End());
        }
        return out;
    }

    ScriptHarness h;
    StatsEnvironment environment;
    LocalPlayerInfo player;
    bool playerPresent = false;
    ScriptPlayerEntity entity;
    bool entityPresent = false;

private:
    uint32_t m_nextId = 100;
};

TEST_F(ScriptOpsLobbyPlayerTest, HeadingOfThePlayerEntity)
{
    // A full turn is 16384 fine units, and the coarse heading is the fine one shifted right by 3,
    // so 2048 to a turn. Fractions are cut off, not rounded: 3 rad is 7822.8 units, giving 7822
    // and 7822 >> 3 = 977.
    struct Case {
        const char* name;
        bool player;
        bool entity;
        double angle;
        int32_t coarse;
        int32_t fine;
    };
    const Case cases[] = {
        { "no player record", false, true, 1.0, 0, 0 },
        { "record without entity", true, false, 1.0, 0, 0 },
        { "facing forward", true, true, 0.0, 0, 0 },
        // 1 rad = 2607.59 units; 2607 >> 3 = 325.
        { "one radian", true, true, 1.0, 325, 2607 },
        // -1 rad is brought to 2 pi - 1 = 5.28319 rad: 13776.4 units.
        { "minus one radian", true, true, -1.0, 1722, 13776 },
        { "half a turn", true, true, 3.0, 977, 7822 },
    };
    for (const Case& c : cases) {
        playerPresent = c.player;
        entityPresent = c.entity;
        entity.orientation = AboutUp(c.angle);
        const LobbyPlayerOutcome out = Run("419\n1320");
        EXPECT_TRUE(out.finished) << c.name;
        EXPECT_EQ(out.ints, (std::vector<int32_t> { c.coarse, c.fine })) << c.name;
    }
}

TEST_F(ScriptOpsLobbyPlayerTest, DescriptionValueAndCounterWaitForThePlayer)
{
    // No record: both wait, with nothing pushed.
    LobbyPlayerOutcome out = Run("1355");
    EXPECT_TRUE(out.suspended);
    // A waiting op must leave the stack as it found it, because the same instruction runs again on
    // resuming and would otherwise push twice.
    EXPECT_TRUE(out.ints.empty());
    EXPECT_TRUE(Run("1401").suspended);

    // A record without an entity: no description value; the counter still waits.
    playerPresent = true;
    EXPECT_EQ(Run("1355").ints, (std::vector<int32_t> { -1 }));
    EXPECT_TRUE(Run("1401").suspended);

    entityPresent = true;
    entity.counter = 7;
    // The entity is there but hasDescription is still false, so 1355 keeps giving -1; the counter
    // needs nothing beyond the entity.
    EXPECT_EQ(Run("1355\n1401").ints, (std::vector<int32_t> { -1, 7 }));
    entity.hasDescription = true;
    entity.descriptionValue = 42;
    out = Run("1355\n1401");
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.ints, (std::vector<int32_t> { 42, 7 }));
}

TEST_F(ScriptOpsLobbyPlayerTest, ARunWaitingForThePlayerResumesWithItsValuesOnceTheRecordIsThere)
{
    // The run returns only when the resumed 1355 pushed -1 above the two values it waited with;
    // any other stack ends it at the bottom, which fails and is reported.
    ASSERT_TRUE(h.Add(90, "PushInt 40\nPushInt 2\n1355\n"
                          "PushInt -1\nBranchIfNotEqual wrong\nPushInt 2\nBranchIfNotEqual wrong\n"
                          "PushInt 40\nBranchIfNotEqual wrong\nReturn\nwrong:\nDropInt\n"));
    ASSERT_TRUE(h.Failed(h.Run(90), ScriptStatusCode::Suspend));
    ScriptVMState* waiting = h.state;
    const int32_t pc = waiting->pc;
    uint32_t slot = 0;
    // The runner tracks use by slot number, while the harness gives only the state's address, so
    // the slot is found by comparing addresses.
    while (slot < ScriptRunner::kStateCount && &h.runner.State(slot) != waiting)
        ++slot;
    ASSERT_LT(slot, ScriptRunner::kStateCount);

    // Still no record: the tick parks it once more on the same instruction, values untouched.
    h.runner.Tick();
    ASSERT_EQ(h.runner.Suspended().size(), 1u);
    EXPECT_EQ(h.runner.Suspended()[0].state, waiting);
    // The parked run has its full default limit again, so waiting through many ticks does not use
    // it up.
    EXPECT_EQ(h.runner.Suspended()[0].limit, ScriptRunner::kDefaultLimit);
    // The pc still names the waiting 1355, which is what makes the next tick try that instruction
    // again.
    EXPECT_EQ(waiting->pc, pc);
    EXPECT_EQ(std::vector<int32_t>(waiting->intStack.begin(), waiting->intStack.begin() + waiting->intCount),
              (std::vector<int32_t> { 40, 2 }));
    // The slot stays taken while the run waits, since its stack values live in that state.
    EXPECT_TRUE(h.runner.InUse(slot));

    playerPresent = true;
    h.runner.Tick();
    EXPECT_TRUE(h.runner.Suspended().empty());
    EXPECT_TRUE(h.runner.Idle());
    EXPECT_FALSE(h.runner.InUse(slot));
    // Tick hands no status back to the test, so an unchanged number of reports is the sign that
    // the script got past its three comparisons to Return.
    EXPECT_EQ(h.reporter.texts.size(), h.reportsBefore);
}

TEST_F(ScriptOpsLobbyPlayerTest, TextByBodyType)
{
    struct Case {
        const char* name;
        bool player;
        int32_t loginValue5;
        bool entity;
        bool appearance;
        int32_t bodyType;
        const char* pushed;
    };
    // An appearance decides before the login value: body type 2 gives "a" even with login value 1.
    // The login value counts only for a record without an entity, and an entity that has no
    // appearance gives "a" whatever the login value is. With no record at all, the entity's body
    // type is ignored.
    const Case cases[] = {
        { "no record", false, 1, true, true, 1, "a" },
        { "login value 5 is 1", true, 1, false, false, 0, "b" },
        { "login value 5 is 0", true, 0, false, false, 1, "a" },
        { "appearance body type 1", true, 0, true, true, 1, "b" },
        { "appearance body type 2", true, 1, true, true, 2, "a" },
        { "entity without appearance", true, 1, true, false, 1, "a" },
    };
    for (const Case& c : cases) {
        playerPresent = c.player;
        player.value16 = c.loginValue5;
        entityPresent = c.entity;
        entity.hasAppearance = c.appearance;
        entity.bodyType = c.bodyType;
        const LobbyPlayerOutcome out = Run("PushString \"a\"\nPushString \"b\"\n962");
        EXPECT_TRUE(out.finished) << c.name;
        EXPECT_EQ(out.texts, (std::vector<std::string> { c.pushed })) << c.name;
    }
}

TEST_F(ScriptOpsLobbyPlayerTest, PhraseSearchAndTextPatterns)
{
    // Without a search every search finds -1.
    EXPECT_EQ(Run("PushString \"bo\"\nPushInt 0\n1223").ints, (std::vector<int32_t> { -1 }));

    PhraseNames names;
    NameSearch search(names);
    // The callback refers to a local object, so it must not be called after this test body ends;
    // it is set to null once the walks are done.
    environment.Lobby().phraseSearch = [&search] { return &search; };
    struct Case {
        const char* body;
        int32_t count;
        std::vector<int32_t> ids;
    };
    // Matching ignores case but ordering does not: capitals sort before small letters, so the
    // empty text gives "Bob", "Zed", "apple", "bob", which are ids 0, 3, 1, 2. "cat" occurs in
    // "bobcat" of the second source, so its count of 0 shows that flag 2 searched the first.
    const Case cases[] = {
        // Case-blind, ordered by the names' bytes: "Bob" before "bob".
        { "PushString \"BO\"\nPushInt 0\n1223", 2, { 0, 2 } },
        { "PushString \"\"\nPushInt 0\n1223", 4, { 0, 3, 1, 2 } },
        // Flag 1 searches the second source only; "cab" may not be searched.
        { "PushString \"b\"\nPushInt 1\n1223", 1, { 0x8000 } },
        // Any flag other than 1 is the first source.
        { "PushString \"cat\"\nPushInt 2\n1223", 0, {} },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.body).ints, (std::vector<int32_t> { c.count })) << c.body;
        EXPECT_EQ(search.Results(), c.ids) << c.body;
        EXPECT_EQ(search.Cursor(), 0) << c.body;
    }

    // The results walk from the cursor the search reset; the reset op starts the walk over, and
    // a search that found too many leaves nothing to walk.
    EXPECT_EQ(Run("PushString \"BO\"\nPushInt 0\n1223\n409\n409\n409\n557\n409").ints,
              (std::vector<int32_t> { 2, 0, 2, -1, 0 }));
    // Four results and five steps: the last 409 is past the end and gives -1.
    EXPECT_EQ(Run("PushString \"\"\nPushInt 0\n1223\n409\n409\n409\n409\n409").ints,
              (std::vector<int32_t> { 4, 0, 3, 1, 2, -1 }));
    // After a search without hits, resetting the cursor changes nothing: 409 gives -1 before and
    // after it.
    EXPECT_EQ(Run("PushString \"cat\"\nPushInt 2\n1223\n409\n557\n409").ints, (std::vector<int32_t> { 0, -1, -1 }));
    environment.Lobby().phraseSearch = nullptr;
    // With no search, 557 does nothing and pushes nothing, so the single -1 comes from 409.
    EXPECT_EQ(Run("557\n409").ints, (std::vector<int32_t> { -1 }));

    TextPatternList& patterns = environment.Lobby().textPatterns;
    patterns.Add(String("hello"));
    patterns.Add(String("hi"));
    // The shortest text is "hi", so adding it after "hello" must lower the length from 5 to 2.
    EXPECT_EQ(patterns.ShortestLength(), 2);
    EXPECT_TRUE(patterns.HasFirstByte('h'));
    EXPECT_TRUE(Run("206").finished);
    EXPECT_TRUE(patterns.Texts().empty());
    // Clearing must reset the first-byte table and the shortest length along with the texts, or
    // they would go on describing patterns that are gone.
    EXPECT_FALSE(patterns.HasFirstByte('h'));
    EXPECT_EQ(patterns.ShortestLength(), INT_MAX);
}

TEST_F(ScriptOpsLobbyPlayerTest, AccountParameterTickAndStatValues)
{
    // These nine ops push eleven values, so some push more than one; the expected list below goes
    // by value, not by op.
    const char* const kAll = "447\n842\n1068\n970\n1555\n387\n746\n233\n1263";
    // Nothing connected: every value 0.
    EXPECT_EQ(Run(kAll).ints, (std::vector<int32_t>(11, 0)));

    ClientParams params;
    params.SetFromText(11, String("-5"));
    params.SetFromText(17, String("true"));
    params.SetFromText(18, String("18"));
    params.SetFromText(34, String("34"));
    params.SetFromText(51, String("51"));
    params.SetFromText(52, String("52"));
    ScriptLobbyState& lobby = environment.Lobby();
    // The object is returned by address, so a parameter changed later is seen by the next run
    // without setting the callback again.
    lobby.clientParams = [&params]() -> const ClientParams* { return &params; };
    // The highest bit is set, so the value is negative as an int and must reach the script with
    // all 32 bits unchanged.
    lobby.accountFlags = [] { return int32_t(0x80000001u); };
    lobby.tickCount = [] { return 1234; };
    lobby.extraVarDomainPresent = [] { return true; };
    environment.statsPresent = true;
    // 200 is above 127, so reading it as a signed byte would give -56.
    environment.stats.byteValue = 200;
    // The sign must survive: as an unsigned 16-bit number, -300 would read 65236.
    environment.stats.shortValue = -300;
    const LobbyPlayerOutcome out = Run(kAll);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.ints, (std::vector<int32_t> { int32_t(0x80000001u), -5, 1, 34, 18, 52, 51, 1234, 200, -300, 1 }));

    // Parameter 17 false reads 0.
    params.SetFromText(17, String("yes"));
    // "yes" does not count as true, and it replaces the "true" stored before, so the op goes from
    // 1 to 0.
    EXPECT_EQ(Run("1068").ints, (std::vector<int32_t> { 0 }));
}

} // namespace
} // namespace hvn
