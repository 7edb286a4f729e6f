// The subject operations: selecting characters and scenery into the slots, reading their names,
// flags, values, rectangles and screen positions, the active component's identity, and the option
// menu's entries as subjects; every read of an empty or wrong slot is a script error.

#include "core/HeapShared.h"
#include "core/WorldCoord.h"
#include "net/GameStandIn.h"
#include "net/MessageTables.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptWorldCoords.h"
#include "ui/Containers.h"
#include "ui/ManagerTestSupport.h"
#include "ui/MiniMenuTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hvn {
namespace {

// A scene entity as the subject operations see it.
class SubjectQueriesEntity final : public ScriptSubject {
public:
    // A default of true suits nearly all the tests; passing false gives a subject that can still
    // be selected into a slot but whose name and flag operations then fail as script errors.
    SubjectQueriesEntity(int32_t kind, int32_t index, bool sceneEntity = true)
        : kind(kind), index(index), sceneEntity(sceneEntity)
    {
    }
    int32_t Kind() const override { return kind; }
    // Kind 0, used here for scenery, answers -1 whatever index it was built with.
    int32_t EntityIndex() const override { return kind == 0 ? -1 : index; }
    bool IsSceneEntity() const override { return sceneEntity; }
    // An unset name returns false and leaves out untouched, which lets a test have a subject
    // without a definition name; an empty but set name would still count as a name.
    bool DefinitionName(String& out) const override
    {
        if (!name)
            return false;
        out.AssignCString(name->c_str());
        return true;
    }
    bool DisplayText(String& out) const override
    {
        out.AssignCString(display.c_str());
        return true;
    }
    // The flag lives in the entity and not in the script state, so a value set by one run is still
    // there for the next run and for the test's own checks.
    bool ScriptFlag() const override { return flag; }
    void SetScriptFlag(bool value) override { flag = value; }
    bool WorldPosition(float& x, float& y, float& z) const override
    {
        x = position[0];
        y = position[1];
        z = position[2];
        return true;
    }
    // The first of the five values says whether a rectangle is kept, and left, top, right and
    // bottom follow. With the default of all zeros the rectangle operations turn to WorldBox and
    // the projection view instead.
    std::array<int32_t, 5> ScreenRect() const override { return rect; }
    // The six values are the lowest x, y, z followed by the highest x, y, z, already in world
    // coordinates: the position is not added to them. False means the subject has no box.
    bool WorldBox(std::array<float, 6>& out) const override
    {
        if (!box)
            return false;
        out = *box;
        return true;
    }
    int32_t NodeValue() const override { return nodeValue; }
    NpcValues CharacterValues() const override { return values; }

    int32_t kind;
    int32_t index;
    bool sceneEntity;
    std::optional<std::string> name;
    std::string display;
    bool flag = false;
    std::array<float, 3> position {};
    std::array<int32_t, 5> rect {};
    std::optional<std::array<float, 6>> box;
    int32_t nodeValue = 0;
    NpcValues values;
};

using SubjectQueriesEntityPtr = SharedPtr<SubjectQueriesEntity>;

SubjectQueriesEntityPtr SubjectQueriesMake(int32_t kind, int32_t index, bool sceneEntity = true)
{
    return MakeHeapShared<SubjectQueriesEntity>(kind, index, sceneEntity);
}

// The world's tables: characters and players by index, scenery by (level, x, z, id), piles by
// (level, x, z), the players' two names and a projection view.
class SubjectQueriesEnvironment final : public ScriptEnvironment {
public:
    // An index the table lacks gives a null pointer, which the selecting operations answer with 0
    // rather than with a script error.
    SharedPtr<ScriptSubject> CharacterSubject(int32_t index) const override { return Find(characters, index); }
    SharedPtr<ScriptSubject> PlayerSubject(int32_t index) const override { return Find(players, index); }
    SharedPtr<ScriptSubject> ScenerySubject(int32_t level, int32_t x, int32_t z, int32_t id) const override
    {
        // Recorded before the search, so a miss is seen as well and a test can check how a packed
        // coordinate was taken apart.
        sceneryAsked.push_back({ level, x, z, id });
        // A scan rather than a key lookup, because level -1 matches whatever level the scenery is
        // on. The map is ordered by level first, so with -1 the lowest matching level wins.
        for (const auto& [key, subject] : scenery) {
            const auto& [l, kx, kz, kid] = key;
            if ((level == -1 || l == level) && kx == x && kz == z && kid == id)
                return SharedPtr<ScriptSubject>(subject);
        }
        return {};
    }
    SharedPtr<ScriptSubject> PileSubject(int32_t level, int32_t x, int32_t z) const override
    {
        auto it = piles.find({ level, x, z });
        return it != piles.end() ? SharedPtr<ScriptSubject>(it->second) : SharedPtr<ScriptSubject>();
    }
    // The viewport is filled in even when there is no view; the null return is what tells the
    // caller that nothing can be projected.
    const ScreenProjectionView* ProjectionView(std::array<int32_t, 4>& out) const override
    {
        out = viewport;
        return view;
    }
    // The flag picks which of the two names is compared, and the other one is never tried. With {
    // 300, { "Zed", "zed_account" } }, "Zed" gives 300 with displayName true and -1 with it false.
    int32_t FindPlayerByName(const String& name, bool displayName) const override
    {
        for (const auto& [index, names] : playerNames) {
            if (name == (displayName ? names.first : names.second).c_str())
                return index;
        }
        return -1;
    }

    std::map<int32_t, SubjectQueriesEntityPtr> characters;
    std::map<int32_t, SubjectQueriesEntityPtr> players;
    std::map<std::tuple<int32_t, int32_t, int32_t, int32_t>, SubjectQueriesEntityPtr> scenery;
    std::map<std::tuple<int32_t, int32_t, int32_t>, SubjectQueriesEntityPtr> piles;
    // Player index, then the display name and the account name in that order. FindPlayerByName
    // returns the first match in list order.
    std::vector<std::pair<int32_t, std::pair<std::string, std::string>>> playerNames;
    const ScreenProjectionView* view = nullptr;
    std::array<int32_t, 4> viewport {};
    // Mutable because ScenerySubject is const but still has to note what it was asked.
    mutable std::vector<std::array<int32_t, 4>> sceneryAsked;

private:
    static SharedPtr<ScriptSubject> Find(const std::map<int32_t, SubjectQueriesEntityPtr>& table, int32_t index)
    {
        auto it = table.find(index);
        return it != table.end() ? SharedPtr<ScriptSubject>(it->second) : SharedPtr<ScriptSubject>();
    }
};

// What one script run left behind. The two flags are not opposites: both stay false when the
// script could not be loaded, when no state was available, or when the run ended with some other
// status or with a report.
struct SubjectQueriesResult {
    bool finished = false;
    bool scriptError = false;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

class SubjectQueriesOps {
public:
    // The runner keeps a plain pointer to the environment. Since environment is declared after h
    // it is destroyed first, so the destructor detaches it while both still exist.
    SubjectQueriesOps() { h.runner.SetEnvironment(&environment); }
    ~SubjectQueriesOps() { h.runner.SetEnvironment(nullptr); }

    // Runs the body (then Return) with an optional active component; the stacks as it left them.
    SubjectQueriesResult Run(const std::string& body, const ComponentPtr& active = {})
    {
        // A fresh id for each run, so the cache cannot answer with the body of an earlier one.
        const uint32_t id = m_nextId++;
        EXPECT_TRUE(h.Add(id, body + "\nReturn\n")) << body;
        SubjectQueriesResult result;
        ScriptRef script;
        // Leaving early returns a result with finished false and empty stacks, which a test sees
        // as a failed expectation and not as a crash.
        if (h.cache.Get(id, script) != ArchiveStatus::Ready)
            return result;
        h.state = h.runner.AcquireState(script);
        if (h.state == nullptr)
            return result;
        h.state->activeA.component = active;
        // The reporter gathers texts over the whole life of the harness, so the count before the
        // run is needed to tell this run's reports from older ones.
        const size_t reports = h.reporter.texts.size();
        const ScriptStatus* status = h.runner.Interpret(*h.state, ScriptRunner::kDefaultLimit);
        // A null status means the script ran to its end; a report written on the way still makes
        // the run count as unfinished.
        result.finished = status == nullptr && h.reporter.texts.size() == reports;
        result.scriptError = status != nullptr && status->code == ScriptStatusCode::ScriptError;
        // Copied from the bottom of the stack, so the oldest value comes first and the expected
        // lists read in the order the script pushed them. Values below a failed operation's
        // operands show up here too.
        result.ints.assign(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        // Each object left on the stack is read as a string, so a body run through here may leave
        // nothing but strings there.
        for (uint32_t i = 0; i < h.state->objectCount; ++i) {
            const String& s = h.state->objectStack[i].value.AsString();
            result.texts.emplace_back(s.Begin(), s.End());
        }
        return result;
    }

    kiln_test::ScriptHarness h;
    SubjectQueriesEnvironment environment;

private:
    uint32_t m_nextId = 400;
};

// Writes one push line per value in the order given, so the last value ends up on top of the
// stack. Each line ends with its own line break, and an operation number can follow directly.
std::string SubjectQueriesInts(std::initializer_list<int32_t> values)
{
    std::string out;
    for (int32_t v : values)
        out += kiln_test::PushLine(v);
    return out;
}

// Level from bit 28, x from bit 14 and z in the low 14 bits, so x and z must stay below 16384 or
// they would run into the next field. Level 1 at 3200, 3201 gives 268435456 + 52428800 + 3201 =
// 320867457.
int32_t SubjectQueriesPacked(int32_t level, int32_t x, int32_t z) { return level << 28 | x << 14 | z; }

TEST(ScriptOpsSubjectQueriesTest, ACharacterInSlotOneAnswersItsNameTextFlagAndValues)
{
    SubjectQueriesOps ops;
    SubjectQueriesEntityPtr guard = SubjectQueriesMake(1, 7);
    guard->name = "Guard";
    guard->display = "Guard (level-3)";
    guard->nodeValue = -12;
    guard->values.a = 11;
    guard->values.d = 44;
    guard->values.first = { 1, 2, 3, 4, 5, 6 };
    guard->values.second = { 60, 50, 40, 30, 20, 10 };
    ops.environment.characters[7] = guard;

    // The ints in order: 1 from the selection, flag 0, flag 1 once 89 has set it, 11 from
    // values.a, 0 for the absent record, 44 from values.d, then the pairs 1, 60 and 6, 10 for
    // entries 0 and 5 of first and second, -12 from nodeValue, and flag 0 after the last 89.
    const SubjectQueriesResult r = ops.Run("PushInt 7\n1421\n1048\n362\n756\nPushInt 1\n89\n756\n213\n792\n1126\n"
                                           "PushInt 0\n497\nPushInt 5\n497\n1188\nPushInt 0\n89\n756");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 1, 0, 1, 11, 0, 44, 1, 60, 6, 10, -12, 0 }));
    EXPECT_EQ(r.texts, (std::vector<std::string> { "Guard", "Guard (level-3)" }));
    EXPECT_FALSE(guard->flag);

    // The linked record: its byte once present, a script error while absent.
    EXPECT_TRUE(ops.Run("PushInt 7\n1421\n1227").scriptError);
    // Presence and content are separate fields: 792 reports hasRecord, and 1227 gives the byte
    // only while that is set.
    guard->values.hasRecord = true;
    guard->values.recordByte = 9;
    EXPECT_EQ(ops.Run("PushInt 7\n1421\n792\n1227").ints, (std::vector<int32_t> { 1, 1, 9 }));
}

// A read of a slot that holds nothing fitting ends the run; the operands it takes are gone.
TEST(ScriptOpsSubjectQueriesTest, ReadsOfAnEmptyOrWrongSlotAreScriptErrors)
{
    SubjectQueriesOps ops;
    ops.environment.players[3] = SubjectQueriesMake(2, 3);
    ops.environment.characters[4] = SubjectQueriesMake(1, 4);
    // A subject that is no scene entity (a bare variable table) in slot 1.
    ops.environment.characters[5] = SubjectQueriesMake(1, 5, false);
    // left is what must remain on the int stack after the failure. A 99 pushed below the operands
    // proves that the operation took its own operands and nothing deeper.
    struct Case {
        const char* body;
        std::vector<int32_t> left;
    };
    // In the cases that select first, the leading 1 in left is the answer of 1421: the selection
    // itself worked and the read after it failed. For 497 the entries run from 0 to 5, so 6 and -1
    // are tried as the nearest values outside.
    const Case cases[] = {
        { "PushInt 99\n1048", { 99 } },        { "362", {} },
        { "686", {} },                         { "PushInt 99\nPushInt 1\n89", { 99 } },
        { "PushInt 1\n525", {} },              { "585", {} },
        { "169", {} },                         { "1562", {} },
        { "PushInt 99\nPushInt 5\n493", { 99 } }, { "PushInt 5\n140", {} },
        { "PushInt 5\n992", {} },              { "1188", {} },
        { "1455", {} },                        { "1011", {} },
        { "824", {} },                         { "756", {} },
        { "213", {} },                         { "792", {} },
        { "1227", {} },                        { "1126", {} },
        { "PushInt 99\nPushInt 2\n497", { 99 } },
        // An NPC with an index outside both lists.
        { "PushInt 4\n1421\nPushInt 6\n497", { 1 } }, { "PushInt 4\n1421\nPushInt -1\n497", { 1 } },
        { "PushInt 5\n1421\n1048", { 1 } },   { "PushInt 5\n1421\nPushInt 1\n89", { 1 } },
        // Without an active component.
        { "609", {} },                         { "314", {} },
    };
    for (const Case& c : cases) {
        // All cases share one harness, yet a slot filled by one case does not reach the next, as
        // each run starts with empty slots.
        const SubjectQueriesResult r = ops.Run(c.body);
        EXPECT_TRUE(r.scriptError) << c.body;
        EXPECT_EQ(r.ints, c.left) << c.body;
    }
}

// The player's flag is set to true on purpose: 756 must answer 0 because the subject is not an
// NPC, not because its flag happens to be clear. 213 has no such fallback and ends the run,
// leaving just the 1 from 1030.
TEST(ScriptOpsSubjectQueriesTest, AnotherKindReadsItsFlagAsZeroButRefusesTheNpcValues)
{
    SubjectQueriesOps ops;
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    f.menu.SetScriptDriven(1);
    SubjectQueriesEntityPtr player = SubjectQueriesMake(2, 3);
    player->flag = true;
    ops.environment.players[3] = player;
    f.menu.AddValueOption("Follow", "Zed", -1, 44, {}, -1, 3, 0, 0, 1, 0, false, nullptr, false, 3);
    // The click opens the menu and takes the snapshot in which 1030 looks up its entry by group
    // and index, so the option has to be added before it.
    f.Click(1, 50, 60);
    ASSERT_TRUE(f.menu.SnapshotTaken());
    // 1030 puts the player (kind 2) in slot 1.
    EXPECT_EQ(ops.Run("PushInt -1\nPushInt 0\n1030\n756").ints, (std::vector<int32_t> { 1, 0 }));
    const SubjectQueriesResult r = ops.Run("PushInt -1\nPushInt 0\n1030\n213");
    EXPECT_TRUE(r.scriptError);
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 1 }));
}

TEST(ScriptOpsSubjectQueriesTest, SceneryOfATileBecomesSlotTwoAndAMissKeepsIt)
{
    SubjectQueriesOps ops;
    SubjectQueriesEntityPtr door = SubjectQueriesMake(0, -1);
    door->name = "Door";
    door->nodeValue = 5;
    ops.environment.scenery[{ 1, 3200, 3201, 1234 }] = door;
    const int32_t at = SubjectQueriesPacked(1, 3200, 3201);
    const std::string select = SubjectQueriesInts({ at, 1234 }) + "334\n";
    // 334 answers 1 for the door, 824 reads flag 0, 525 with 3 sets it, 824 then reads 1 and 1455
    // gives the node value 5. The three misses add 0 each, and the 686 after the first of them
    // still reads "Door".
    const SubjectQueriesResult r = ops.Run(select + "686\n824\nPushInt 3\n525\n824\n1455\n"
                                           + SubjectQueriesInts({ at, 1235 }) + "334\n686\n"
                                           + SubjectQueriesInts({ SubjectQueriesPacked(2, 3200, 3201), 1234 })
                                           + "334\n" + SubjectQueriesInts({ -1, 1234 }) + "334");
    ASSERT_TRUE(r.finished);
    // A wrong id, another level and -1 (level -1, tile 0, 0) miss; the door stays selected.
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 1, 0, 1, 5, 0, 0, 0 }));
    EXPECT_EQ(r.texts, (std::vector<std::string> { "Door", "Door" }));
    // The operand was 3, so a value other than 0 or 1 also sets the flag.
    EXPECT_TRUE(door->flag);
    EXPECT_EQ(ops.environment.sceneryAsked.back(), (std::array<int32_t, 4> { -1, 0, 0, 1234 }));

    // Each flag read looks at its own slot only.
    ops.environment.characters[4] = SubjectQueriesMake(1, 4);
    EXPECT_TRUE(ops.Run("PushInt 4\n1421\n824").scriptError) << "slot 2 empty";
    // The door's 1 comes from the flag set in the first run, while the character's flag was never
    // set. Two different answers show that 824 and 756 do not read the same slot.
    EXPECT_EQ(ops.Run(select + "PushInt 4\n1421\n824\n756").ints, (std::vector<int32_t> { 1, 1, 1, 0 }));
}

// The rectangles come from the subject; the screen positions project the tile middle (the node's
// position plus 256 on x and z) with the offset added to the height.
TEST(ScriptOpsSubjectQueriesTest, RectanglesAndScreenPositionsOfTheThreeSlots)
{
    SubjectQueriesOps ops;
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    f.menu.SetScriptDriven(1);
    // A view that maps x and y by 1/1024 with w = 1 and gives z as the depth, on a 1024 x 1024
    // viewport at (20, 40): screen x = x / 2 + 532, y = 552 - height / 2.
    ScreenProjectionView view;
    // Each column holds what one world axis adds to clip x, y, z and w, and the last column is the
    // constant part. Screen x is then 20 + 512 + 512 * x / 1024, and screen y is 40 + 512 - 512 *
    // y / 1024, which is where 532 and 552 come from.
    view.columns[0] = { 1.0f / 1024.0f, 0.0f, 0.0f, 0.0f };
    view.columns[1] = { 0.0f, 1.0f / 1024.0f, 0.0f, 0.0f };
    view.columns[3] = { 0.0f, 0.0f, 0.0f, 1.0f };
    view.depthRow = { 0.0f, 0.0f, 1.0f, 0.0f };
    ops.environment.view = &view;
    ops.environment.viewport = { 20, 40, 1024, 1024 };

    SubjectQueriesEntityPtr npc = SubjectQueriesMake(1, 7);
    // A kept rectangle, so slot 1 must return these numbers untouched although a view is present.
    npc->rect = { 1, 10, 20, 30, 40 };
    // With 256 added to x and z and the script's offset of 100 added to the height, the point is
    // (500, 200, 300): 532 + 250 = 782, 552 - 100 = 452 and depth 300.
    npc->position = { 244.0f, 100.0f, 44.0f };
    ops.environment.characters[7] = npc;
    SubjectQueriesEntityPtr door = SubjectQueriesMake(0, -1);
    door->position = { 744.0f, -200.0f, 1000.0f };
    // An empty box cannot be placed.
    door->box = std::array<float, 6> { 0.0f, 0.0f, 0.0f, -1.0f, 10.0f, 10.0f };
    ops.environment.scenery[{ 0, 10, 11, 99 }] = door;
    SubjectQueriesEntityPtr pile = SubjectQueriesMake(3, -1);
    // Its position of -256 must not shift the box. Corners at x -256 and 256 give 404 and 660,
    // height 100 gives the top at 502, and height 0 gives the bottom at 552.
    pile->box = std::array<float, 6> { -256.0f, 0.0f, 0.0f, 256.0f, 100.0f, 200.0f };
    pile->position = { -256.0f, 0.0f, 0.0f };
    ops.environment.piles[{ 2, 30, 31 }] = pile;
    f.menu.AddValueOption("Take", "Coins", -1, 18, {}, 995, 995, 30, 31, 1, 0, false, nullptr, false, 3);
    f.Click(1, 50, 60);
    ASSERT_TRUE(f.menu.SnapshotTaken());
    // The pile table is keyed by level as well as tile, so the entry needs level 2 for 637 to find
    // the pile. It can be set only after the click, once the snapshot exists.
    f.menu.SnapshotEntries().back()->level = 2;

    // All three slots are filled before the first read: 1421 fills slot 1, 334 slot 2 and 637 slot
    // 3. Then come the rectangles by 585, 169 and 1562, and the positions by 493, 140 and 992,
    // each of these with its height offset on the stack.
    const SubjectQueriesResult r = ops.Run(
        "PushInt 7\n1421\n" + SubjectQueriesInts({ SubjectQueriesPacked(0, 10, 11), 99 }) + "334\n"
        + "PushInt -1\nPushInt 0\n637\n585\n169\n1562\nPushInt 100\n493\nPushInt 0\n140\nPushInt -50\n992");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 1, 1, 1,
                                              1, 10, 20, 30, 40, // slot 1
                                              0, 0, 0, 0, 0,     // slot 2 cannot be placed
                                              1, 404, 502, 660, 552, // slot 3: its box projected
                                              782, 452, 300,     // (500, 200, 300)
                                              1032, 652, 1256,   // (1000, -200, 1256)
                                              532, 577, 256 }));  // (0, -50, 256)
}

// A box with a corner behind the camera (clip w = 1 - z / 1024 here) has no rectangle; a kept
// rectangle is used as it is.
TEST(ScriptOpsSubjectQueriesTest, ABoxReachingBehindTheCameraIsNotPlaced)
{
    SubjectQueriesOps ops;
    ScreenProjectionView view;
    view.columns[0] = { 1.0f / 1024.0f, 0.0f, 0.0f, 0.0f };
    view.columns[1] = { 0.0f, 1.0f / 1024.0f, 0.0f, 0.0f };
    // This column makes w shrink with z: 1 at z 0, 0.5 at z 512 and 0 at z 1024, where dividing by
    // it is no longer possible.
    view.columns[2] = { 0.0f, 0.0f, 0.0f, -1.0f / 1024.0f };
    view.columns[3] = { 0.0f, 0.0f, 0.0f, 1.0f };
    ops.environment.view = &view;
    ops.environment.viewport = { 0, 0, 1024, 1024 };
    SubjectQueriesEntityPtr npc = SubjectQueriesMake(1, 7);
    // Only the far face reaches z 1024 and w 0; the near corners could be projected, yet the box
    // as a whole gets no rectangle and all five values are 0.
    npc->box = std::array<float, 6> { 0.0f, 0.0f, 0.0f, 10.0f, 10.0f, 1024.0f };
    ops.environment.characters[7] = npc;
    EXPECT_EQ(ops.Run("PushInt 7\n1421\n585").ints, (std::vector<int32_t> { 1, 0, 0, 0, 0, 0 }));
    // At the far face height 512 gives clip y 0.5 / 0.5 = 1, hence top 512 - 512 = 0. Height 0
    // stays at the middle, 512, which is the bottom.
    npc->box = std::array<float, 6> { 0.0f, 0.0f, 0.0f, 512.0f, 512.0f, 512.0f };
    // The far corners divide by w = 0.5: x 0 -> 512, 512 -> 1024 (near: 768); y alike upward.
    EXPECT_EQ(ops.Run("PushInt 7\n1421\n585").ints, (std::vector<int32_t> { 1, 1, 512, 0, 1024, 512 }));
    // The box is still set but no longer consulted, and the negative coordinates come back without
    // being clipped to the viewport.
    npc->rect = { 1, -5, -6, 7, 8 };
    EXPECT_EQ(ops.Run("PushInt 7\n1421\n585").ints, (std::vector<int32_t> { 1, 1, -5, -6, 7, 8 }));
    ops.environment.view = nullptr;
    // The kept rectangle has to be cleared too, otherwise it would be returned and the missing
    // view would go unnoticed.
    npc->rect = {};
    EXPECT_EQ(ops.Run("PushInt 7\n1421\n585").ints, (std::vector<int32_t> { 1, 0, 0, 0, 0, 0 })) << "no view";
}

TEST(ScriptOpsSubjectQueriesTest, TheActiveComponentsIdAndSubId)
{
    SubjectQueriesOps ops;
    SharedPtr<ContainerComponent> component = MakeHeapShared<ContainerComponent>(nullptr, 0);
    component->interfaceId = 0x0224;
    component->componentIndex = 3;
    component->dynamicChildId = 3;
    // The id is the interface in the upper 16 bits and the component in the lower: 0x0224 << 16 |
    // 3 = 0x02240003.
    EXPECT_EQ(ops.Run("609\n314", ComponentPtr(component)).ints, (std::vector<int32_t> { 0x02240003, 3 }));
    // With both fields at 0xFFFF each read gives a plain -1; the id is not packed into 0x0224FFFF
    // even though the interface is still set.
    component->componentIndex = 0xFFFF;
    component->dynamicChildId = 0xFFFF;
    EXPECT_EQ(ops.Run("609\n314", ComponentPtr(component)).ints, (std::vector<int32_t> { -1, -1 }));
}

// A script-driven list's entries by (group -1, index from the end).
class SubjectQueriesMenu {
public:
    // The environment receives a pointer to this object's menu and a callback that captures this,
    // so the object must stay where it is for as long as scripts run on ops. Reading mode through
    // the callback lets a test change it between runs.
    explicit SubjectQueriesMenu(SubjectQueriesOps& ops)
    {
        ops.environment.Client().menu = &f.menu;
        ops.environment.Client().mode = [this] { return mode; };
        f.menu.SetScriptDriven(1);
    }
    // p1 goes in twice, since the menu takes an id or index in either of two arguments depending
    // on the option; the caller need not know which one its code uses.
    void Add(int32_t code, const char* op, const char* target, int32_t p1, int32_t p2, int32_t p3, int32_t cursor = -1)
    {
        f.menu.AddValueOption(op, target, cursor, code, {}, p1, p1, p2, p3, 1, 0, false, nullptr, false, 3);
    }
    void Open()
    {
        f.Click(1, 50, 60);
        ASSERT_TRUE(f.menu.SnapshotTaken());
    }
    // The index of the entry with that option text.
    int32_t IndexOf(const char* op) const
    {
        // Walks the group until FindEntry has no more entries, so an unknown text gives -1. A
        // script looking up that index would then simply miss, as with an entry that does not
        // exist.
        for (int32_t i = 0;; ++i) {
            const MenuEntryPtr entry = f.menu.FindEntry(-1, i);
            if (!entry)
                return -1;
            if (entry->opText == op)
                return i;
        }
    }
    // The two operands that name an entry, group -1 and then the index, ready to stand before an
    // operation number. It searches the menu at the time of the call, so Open has to come first.
    std::string Entry(const char* op) const { return SubjectQueriesInts({ -1, IndexOf(op) }); }

    kiln_test::MenuFixture f;
    int32_t mode = 30;
};

TEST(ScriptOpsSubjectQueriesTest, MenuEntriesDescribeThemselvesAndAreChosen)
{
    SubjectQueriesOps ops;
    SubjectQueriesMenu m(ops);
    m.Add(23, "Walk here", "", 0, 0, 0, 12);
    m.Add(18, "Take", "Coins", 995, 30, 31, 7);
    m.Add(9, "Talk-to", "Guard", 7, 0, 0);
    m.Open();
    // Written into the menu's own entry, not a copy held by the test, so the script sees the
    // suffix when it asks for the same index.
    m.f.menu.FindEntry(-1, m.IndexOf("Take"))->suffixText.AssignCString("(x3)");

    // 373 pushes two ints, the second being the entry's cursor, and one text made of option,
    // target and suffix joined by spaces. An empty target adds no trailing space. A missing index
    // and an unknown group both give -1, -1 and an empty text.
    const SubjectQueriesResult r
        = ops.Run(m.Entry("Walk here") + "373\n" + m.Entry("Take") + "373\n" + SubjectQueriesInts({ -1, 99 }) + "373\n"
                  + SubjectQueriesInts({ 50, 0 }) + "373");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 5, 12, 2, 7, -1, -1, -1, -1 }));
    EXPECT_EQ(r.texts, (std::vector<std::string> { "Walk here", "Take Coins (x3)", "", "" }));

    // Mode 40 only looks the entry up; another mode carries it out.
    m.mode = 40;
    EXPECT_EQ(ops.Run(m.Entry("Take") + "PushInt 5\nPushInt 6\n613").ints, (std::vector<int32_t> { 1 }));
    EXPECT_TRUE(m.f.performed.empty());
    // An entry that cannot be found answers 0 and takes all four operands, leaving nothing else on
    // the stack.
    EXPECT_EQ(ops.Run(SubjectQueriesInts({ -1, 99, 5, 6 }) + "613").ints, (std::vector<int32_t> { 0 }));
    m.mode = 30;
    EXPECT_EQ(ops.Run(m.Entry("Take") + "PushInt 5\nPushInt 6\n613").ints, (std::vector<int32_t> { 1 }));
    // Exactly one action, so the lookup made in mode 40 was not carried out late either; 18 is the
    // code "Take" was added with.
    EXPECT_EQ(m.f.performed, (std::vector<int32_t> { 18 }));
}

TEST(ScriptOpsSubjectQueriesTest, MenuEntriesFillTheSlotsOfTheirKindOnly)
{
    SubjectQueriesOps ops;
    SubjectQueriesMenu m(ops);
    SubjectQueriesEntityPtr guard = SubjectQueriesMake(1, 7);
    guard->name = "Guard";
    ops.environment.characters[7] = guard;
    ops.environment.players[3] = SubjectQueriesMake(2, 3);
    SubjectQueriesEntityPtr door = SubjectQueriesMake(0, -1);
    door->name = "Door";
    ops.environment.scenery[{ 1, 40, 41, 1500 }] = door;
    m.Add(9, "Talk-to", "Guard", 7, 0, 0);
    m.Add(9, "Attack", "Ghost", 8, 0, 0);        // an index the table has not
    m.Add(44, "Follow", "Zed", 3, 0, 0);
    // An option for a player without an index: the code fits 1030, but the lookup finds nobody.
    m.Add(44, "Trade", "Nobody", -1, 0, 0);
    m.Add(2, "Open", "Door", 1500, 40, 41);
    // Same tile as "Open" but an id the scenery table lacks, so 254 must compare the id and not
    // settle for the tile.
    m.Add(2, "Close", "Door", 1501, 40, 41);
    m.Open();

    struct Case {
        std::string body;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    };
    // Where a failed selection follows a good one, 1048 still reads "Guard": a miss leaves the
    // slot as it was instead of emptying it. The last case names a group that does not exist,
    // which is a plain 0 and not an error.
    const Case cases[] = {
        // 1030 on an NPC entry and 1326 on a player entry: 0, slot 1 as it was (empty here).
        { m.Entry("Talk-to") + "1030", { 0 }, {} },
        { m.Entry("Follow") + "1326", { 0 }, {} },
        { m.Entry("Talk-to") + "1326\n1048", { 1 }, { "Guard" } },
        { m.Entry("Talk-to") + "1326\n" + m.Entry("Attack") + "1326\n1048", { 1, 0 }, { "Guard" } },
        { m.Entry("Talk-to") + "1326\n" + m.Entry("Trade") + "1030\n1048", { 1, 0 }, { "Guard" } },
        { m.Entry("Follow") + "1030\n756", { 1, 0 }, {} },
        { m.Entry("Open") + "254\n686", { 1 }, { "Door" } },
        { m.Entry("Close") + "254", { 0 }, {} },
        { m.Entry("Follow") + "254\n" + m.Entry("Follow") + "637", { 0, 0 }, {} },
        { SubjectQueriesInts({ 3, 0 }) + "1326", { 0 }, {} },
    };
    for (const Case& c : cases) {
        const SubjectQueriesResult r = ops.Run(c.body);
        EXPECT_TRUE(r.finished) << c.body;
        EXPECT_EQ(r.ints, c.ints) << c.body;
        EXPECT_EQ(r.texts, c.texts) << c.body;
    }
}

TEST(ScriptOpsSubjectQueriesTest, TheHoveredCharacterAndPlayerOnlyWhileTheListIsClosed)
{
    SubjectQueriesOps ops;
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    ops.environment.characters[7] = SubjectQueriesMake(1, 7);
    ops.environment.players[3] = SubjectQueriesMake(2, 3);
    f.menu.AddValueOption("Talk-to", "Guard", -1, 9, {}, 7, 7, 0, 0, 1, 0, false, nullptr, false, 3);
    f.Hover(10, 10);
    // 655 and 85 depend on what the pointer is over, so this makes sure the hover has settled on
    // the new option before a script asks.
    ASSERT_EQ(f.menu.DefaultEntry()->opText, "Talk-to");
    EXPECT_EQ(ops.Run("655\n85").ints, (std::vector<int32_t> { 1, 0 }));
    // Clears the first option, so the second half has just the player entry to hover over.
    f.menu.Reset(true);
    f.menu.AddValueOption("Follow", "Zed", -1, 44, {}, 3, 3, 0, 0, 1, 0, false, nullptr, false, 3);
    f.Hover(10, 10);
    // 85 also puts the player in slot 1, otherwise the 756 after it would end the run. The 0 is
    // the flag of another kind than NPC.
    EXPECT_EQ(ops.Run("655\n85\n756").ints, (std::vector<int32_t> { 0, 1, 0 }));
    f.Click(1, 50, 60);
    ASSERT_TRUE(f.menu.IsOpen());
    // The player's option is still in the list, but with the list open neither operation selects
    // it.
    EXPECT_EQ(ops.Run("655\n85").ints, (std::vector<int32_t> { 0, 0 }));
}

TEST(ScriptOpsSubjectQueriesTest, TheOpenMenuOffersOptionsOfAComponent)
{
    SubjectQueriesOps ops;
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    const int32_t uid = 0x02240003;
    // The last two numbers before the 1 are the child index 4 and the component id; 519 has to
    // match both.
    f.menu.AddValueOption("Use", "Knife", -1, 57, {}, 946, 0, 4, uid, 1, 0, false, nullptr, false, 3);
    f.Hover(10, 10);
    EXPECT_EQ(ops.Run(SubjectQueriesInts({ uid, 4 }) + "519").ints, (std::vector<int32_t> { 0 })) << "closed";
    f.Click(1, 50, 60);
    ASSERT_TRUE(f.menu.IsOpen());
    // The exact pair counts 1; another child or another component counts 0. 64255 is the highest
    // child index accepted, so it misses quietly.
    const SubjectQueriesResult r = ops.Run(SubjectQueriesInts({ uid, 4 }) + "519\n" + SubjectQueriesInts({ uid, 5 })
                                           + "519\n" + SubjectQueriesInts({ uid + 1, 4 }) + "519\n"
                                           + SubjectQueriesInts({ uid, 64255 }) + "519");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 1, 0, 0, 0 }));
    // The values just outside the accepted range of -1 to 64255. Both operands are gone after the
    // error and the 77 below them is left.
    for (int32_t child : { -2, 64256 }) {
        const SubjectQueriesResult bad = ops.Run(SubjectQueriesInts({ 77, uid, child }) + "519");
        EXPECT_TRUE(bad.scriptError) << child;
        EXPECT_EQ(bad.ints, (std::vector<int32_t> { 77 })) << child;
    }
}

// Interface 548: container 0 holding container 1 holding component 2 (type 3), and an empty
// container 3 beside them; the menu offers an option of component 2.
class SubjectQueriesInterfaces {
public:
    // Each row gives type, parent index, position and size, with -1 for no parent; row 2 therefore
    // lies in row 1, which lies in row 0. The runner needs both store and manager to walk these
    // parents.
    explicit SubjectQueriesInterfaces(SubjectQueriesOps& ops) : m_ops(ops)
    {
        kiln_test::BuildInterface(ui.store, 548, { { 0, -1, 0, 0, 400, 300 }, { 0, 0, 0, 0, 100, 100 },
                                                   { 3, 1, 0, 0, 10, 10 }, { 0, -1, 0, 0, 50, 50 } });
        ops.h.runner.SetInterfaceStore(&ui.store);
        ops.h.runner.SetInterfaceManager(&ui.manager);
        ops.environment.Client().menu = &f.menu;
    }
    // The runner and the client state outlive this object and hold plain pointers to its fixtures,
    // so they are cleared before the fixtures go. The operations object must be declared before
    // this one.
    ~SubjectQueriesInterfaces()
    {
        m_ops.h.runner.SetInterfaceStore(nullptr);
        m_ops.h.runner.SetInterfaceManager(nullptr);
        m_ops.environment.Client().menu = nullptr;
    }
    // Interface in the upper 16 bits, component in the lower, so component 2 is 0x02240002.
    static int32_t Uid(int32_t index) { return 548 << 16 | index; }

    kiln_test::ManagerFixture ui;
    kiln_test::MenuFixture f;

private:
    SubjectQueriesOps& m_ops;
};

TEST(ScriptOpsSubjectQueriesTest, AContainerCountsTheOptionsOfWhatLiesInsideIt)
{
    SubjectQueriesOps ops;
    SubjectQueriesInterfaces i(ops);
    // The option belongs to component 2 itself, with child -1, so a container can count it only by
    // looking at what it holds.
    i.f.menu.AddValueOption("Use", "Knife", -1, 57, {}, 946, 0, -1, SubjectQueriesInterfaces::Uid(2), 1, 0, false,
                            nullptr, false, 3);
    i.f.Click(1, 50, 60);
    ASSERT_TRUE(i.f.menu.IsOpen());
    const SubjectQueriesResult r = ops.Run(SubjectQueriesInts({ SubjectQueriesInterfaces::Uid(0), -1 }) + "519\n"
                                           + SubjectQueriesInts({ SubjectQueriesInterfaces::Uid(1), -1 }) + "519\n"
                                           + SubjectQueriesInts({ SubjectQueriesInterfaces::Uid(2), -1 }) + "519\n"
                                           + SubjectQueriesInts({ SubjectQueriesInterfaces::Uid(3), -1 }) + "519\n"
                                           + SubjectQueriesInts({ SubjectQueriesInterfaces::Uid(1), 0 }) + "519");
    ASSERT_TRUE(r.finished);
    // The two containers above it and the component itself; not the empty container, nor the
    // container asked with a child index (that asks for the exact entry).
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 1, 1, 1, 0, 0 }));
}

// Target mode reaches a player found by display name only while its flags allow that player:
// flag 8 for another player, 16 for the local one. The use-on action marks the other's tile.
TEST(ScriptOpsSubjectQueriesTest, TargetModeByNameFollowsTheModesPlayerFlags)
{
    SubjectQueriesOps ops;
    SubjectQueriesInterfaces i(ops);
    ServerConnection unconnected;
    i.f.host.connection = &unconnected;
    i.f.host.localIndex = 5;
    // Sized to 301 so that index 300 exists; its first three values are the ones the marker must
    // carry.
    i.f.host.players.assign(301, { 0, 0, 0, 0 });
    i.f.host.players[300] = { 1000, 2000, 3, 1 };
    ops.environment.playerNames = { { 5, { "Me", "me_account" } }, { 300, { "Zed", "zed_account" } } };
    const std::string zed = "PushString \"Zed\"\n1744";
    ASSERT_TRUE(ops.Run(zed).finished);
    EXPECT_TRUE(i.f.host.markers.empty()) << "no target mode";

    const ComponentPtr source = i.ui.At(548, 2);
    ASSERT_TRUE(source);
    // The player flags sit from bit 11 up in the settings, so 16 becomes bit 15 and the 8 used
    // further down becomes bit 14.
    i.ui.manager.SetSettingsOverride(SubjectQueriesInterfaces::Uid(2), -1, 16u << 11);
    i.ui.manager.EnterTargetMode(source, nullptr);
    ASSERT_TRUE(i.ui.manager.TargetModeActive());
    ASSERT_TRUE(ops.Run(zed + "\nPushString \"zed_account\"\n1744").finished);
    EXPECT_TRUE(i.f.host.markers.empty()) << "only the local player allowed";

    // Target mode is left and entered again around the change, so the second half runs with the
    // new settings alone.
    i.ui.manager.CancelTargetMode();
    i.ui.manager.SetSettingsOverride(SubjectQueriesInterfaces::Uid(2), -1, 8u << 11);
    i.ui.manager.EnterTargetMode(source, nullptr);
    // The account name and an unknown name are tried first. The single marker expected afterwards
    // thus comes from the display name, with target mode active throughout.
    ASSERT_TRUE(ops.Run("PushString \"zed_account\"\n1744\nPushString \"Nobody\"\n1744\n" + zed).finished);
    EXPECT_EQ(i.f.host.markers, (std::vector<std::array<int32_t, 3>> { { 1000, 2000, 3 } }));
    // The connection is a local declared after the fixtures and is destroyed before them, so the
    // host must let go of its pointer here.
    i.f.host.connection = nullptr;
}

// Player options by name reach the game server as their ten messages: the player's index, then
// 128 or (with the modifier's bit 2) 129; action 11 and a name no player has send nothing.
TEST(ScriptOpsSubjectQueriesTest, PlayerOptionsByNameReachTheGameServerByteExact)
{
    SubjectQueriesOps ops;
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    ops.environment.playerNames = { { 12, { "Ann", "ann_account" } }, { 300, { "Zed", "zed_account" } } };
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    // Eleven messages are expected: ten actions for one player and one more for the other. The
    // calls that must send nothing would show up as extra or displaced records.
    ASSERT_TRUE(server.Serve(R"({"expect": 11, "timeout": 8000})"));
    f.host.connection = server.Manager().Game().Get();
    // The display name does not find the player, nor action 11 or 0.
    std::string body = "PushString \"Zed\"\nPushInt 1\n1463\nPushString \"zed_account\"\nPushInt 11\n1463\n"
                       "PushString \"zed_account\"\nPushInt 0\n1463\n";
    // Actions 1 to 10 in order, so the recorded list below also fixes which message belongs to
    // which action.
    for (int32_t action = 1; action <= 10; ++action)
        body += "PushString \"zed_account\"\n" + kiln_test::PushLine(action) + "1463\n";
    ASSERT_TRUE(ops.Run(body).finished);
    // 4 is bit 2 alone, which turns the last byte from 128 into 129.
    f.host.modifiers = 4;
    ASSERT_TRUE(ops.Run("PushString \"ann_account\"\nPushInt 10\n1463").finished);
    ASSERT_TRUE(server.AwaitRecorded(-1, 11));
    // Player 300 is 0x012c and 128 is 0x80, giving 012c80; player 12 with the modifier gives
    // 000c81. Both entries with number 98 come from action 10, so the modifier changes the byte
    // and not the message.
    EXPECT_EQ(server.Recorded(), (std::vector<kiln_test::RecordedMessage> {
                                     { 48, "012c80" }, { 26, "012c80" }, { 41, "012c80" }, { 88, "012c80" },
                                     { 40, "012c80" }, { 44, "012c80" }, { 39, "012c80" }, { 29, "012c80" },
                                     { 72, "012c80" }, { 98, "012c80" }, { 98, "000c81" },
                                 }));
    // The server owns the connection and is destroyed before the menu fixture, so the host's
    // pointer is cleared first.
    f.host.connection = nullptr;
}

} // namespace
} // namespace hvn
