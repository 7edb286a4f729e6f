// The world map operations, run from assembled scripts by the interpreter against a world map
// link over a stand-in application.

#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "ui/WorldMapTestSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Gives the interpreter its route to the world map: the runner is handed this environment, and
// WorldMap() returns the link it was built with, null included.
class MapEnvironment final : public ScriptEnvironment {
public:
    explicit MapEnvironment(WorldMapLink* link) : m_link(link) {}
    WorldMapLink* WorldMap() const override { return m_link; }

private:
    // Not owned; in MapOps it points at the sibling member link, which must outlive this object.
    WorldMapLink* m_link;
};

// What one script left behind, bottom of each stack first. A script that does not assemble returns
// this with finished false and both lists empty.
struct Result {
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    bool finished = false;
};

// Area 1: map (0, 0)..(128, 128) shows world (3200, 3200); area 2 elsewhere; area 9 is the
// default, used for unknown ids.
class MapOps {
public:
    MapOps()
        : link(services, nullptr)
        , environment(&link)
    {
        h.runner.SetEnvironment(&environment);
        services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 128, 128, 3200, 3200, 60));
        services.areas.push_back(kiln_test::MakeArea(2, 1000, 1000, 64, 64, 6400, 6400, 150));
        // Area 9 is reachable only through defaultArea; it is not in services.areas, so a result
        // that shows its data proves the fallback was taken.
        auto fallback = kiln_test::MakeArea(9, 0, 0, 64, 64, 100, 100, 30);
        fallback->secondName.AssignCString("Default");
        services.defaultArea = fallback;
        services.areas[0]->secondName.AssignCString("Kiln");
        services.player = { 0, 3210, 3220 };
    }

    // A state at stage 8 on area 1.
    WorldMapState& Loaded()
    {
        // The link keeps the state and the caller gets a reference to it, so tests can alter
        // fields between runs. The area must be selected before loading, since loading works on
        // the selected area.
        WorldMapState& s = link.InstallNewState();
        s.SelectArea(1);
        kiln_test::LoadToReady(s);
        return s;
    }

    // Assembles the body as a script of its own, runs it to the end or to its error, and copies
    // out what remains on the int and object stacks. The appended Return lets callers leave it
    // out, and the newline before it lets a body end without one.
    Result Run(const std::string& body)
    {
        const uint32_t id = m_nextId++;
        Result r;
        if (!h.Add(id, body + "\nReturn\n")) {
            ADD_FAILURE() << "does not assemble: " << body;
            return r;
        }
        r.finished = h.Finished(h.Run(id));
        if (h.state == nullptr)
            return r;
        // Only the first intCount entries are live; whatever lies above them is not part of the
        // result.
        r.ints.assign(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        for (uint32_t i = 0; i < h.state->objectCount; ++i) {
            const String& s = h.state->objectStack[i].value.AsString();
            r.texts.emplace_back(s.Begin(), s.End());
        }
        return r;
    }

    // Builds the push of a packed position: level from bit 28, x from bit 14, z in the low 14
    // bits. Packed(0, 40, 50) pushes 40 * 16384 + 50 = 655410. Nothing is masked, so x and z must
    // stay within 0..16383. The text has no newline at its end; callers add it before the next
    // instruction.
    static std::string Packed(int32_t level, int32_t x, int32_t z)
    {
        return "PushInt " + std::to_string(int32_t(uint32_t(level) << 28 | uint32_t(x) << 14 | uint32_t(z)));
    }

    kiln_test::FakeWorldMapServices services;
    // Declaration order matters here: link is built from services and environment takes the
    // address of link, so services must come first and environment last of the three.
    WorldMapLink link;
    MapEnvironment environment;
    kiln_test::ScriptHarness h;

private:
    // Goes up by one with each Run, so several scripts can be added to the one harness without
    // sharing an id.
    uint32_t m_nextId = 500;
};

using WorldMapInts = std::vector<int32_t>;

} // namespace

TEST(ScriptOpsWorldMapTest, ZoomReadsBackAsTheSinglePrecisionModel)
{
    MapOps ops;
    ops.Loaded();
    // Each row holds a zoom, a bit pattern and the value read back. The bit pattern is read just
    // to step over it.
    std::ifstream in(std::string(KILN_SCRIPT_WORLD_MAP) + "/zoom.txt");
    std::map<int32_t, int32_t> model;
    int32_t zoom = 0, readBack = 0;
    uint32_t bits = 0;
    while (in >> zoom >> bits >> readBack)
        model[zoom] = readBack;
    // An unreadable file would leave the model empty, and this stops the test before it compares
    // against zeros.
    ASSERT_EQ(model.size(), 521u);
    std::string body;
    WorldMapInts expected;
    // One script sets and reads all 176 zooms from 25 to 200, leaving every answer on the int
    // stack to be compared in order.
    for (int32_t z = 25; z <= 200; ++z) {
        body += "PushInt " + std::to_string(z) + "\n810\n310\n";
        expected.push_back(model[z]);
        // 111 is the one zoom in this range that does not survive the trip through the scale; it
        // comes back as 110.
        EXPECT_EQ(model[z], z == 111 ? 110 : z) << z;
    }
    const Result r = ops.Run(body);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.ints, expected);
    // Out-of-range zooms are clamped on setting: 0 becomes 25 and 500 becomes 200.
    EXPECT_EQ(ops.Run("PushInt 0\n810\n310\nPushInt 500\n810\n310").ints, (WorldMapInts { 25, 200 }));
}

TEST(ScriptOpsWorldMapTest, ZoomChangeStopsThePan)
{
    MapOps ops;
    WorldMapState& s = ops.Loaded();
    // A target that differs from the centre stands for a pan under way.
    s.targetCentreX = 5;
    ASSERT_EQ(s.scale, WorldMapZoom::ScaleOf(60));
    ops.Run("PushInt 60\n810");
    EXPECT_EQ(s.targetCentreX, 5) << "same scale: the pan goes on";
    ops.Run("PushInt 61\n810");
    EXPECT_EQ(s.targetCentreX, s.centreX);
}

TEST(ScriptOpsWorldMapTest, JumpsClampAndPansDoNot)
{
    MapOps ops;
    WorldMapState& s = ops.Loaded();
    ASSERT_EQ(s.areaWidth, 192);
    struct Case {
        std::string script;
        int32_t centreX, centreZ, targetX, targetZ;
    };
    // The cases share one state, so each starts from the centre the previous one left. 568 and 17
    // take map positions, 415 and 1315 world positions. A jump moves centre and target together:
    // 5000 is clamped to the area width 192, and world 3300 becomes 3300 - 3200 = 100. A pan
    // leaves the centre at 100 and moves the target alone, 5000 unclamped.
    const Case cases[] = {
        { MapOps::Packed(0, 40, 50) + "\n568", 40, 50, 40, 50 },
        { MapOps::Packed(0, 5000, 50) + "\n568", 192, 50, 192, 50 },
        { MapOps::Packed(2, 3300, 3300) + "\n415", 100, 100, 100, 100 },
        { MapOps::Packed(0, 10, 10) + "\n415", 100, 100, 100, 100 }, // no section holds it: nothing
        { MapOps::Packed(0, 5000, 7) + "\n17", 100, 100, 5000, 7 },
        { MapOps::Packed(0, 3230, 3240) + "\n1315", 100, 100, 30, 40 },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ops.Run(c.script).finished) << c.script;
        EXPECT_EQ((WorldMapInts { s.centreX, s.centreZ, s.targetCentreX, s.targetCentreZ }),
                  (WorldMapInts { c.centreX, c.centreZ, c.targetX, c.targetZ }))
            << c.script;
    }
    s.centreX = 10;
    s.centreZ = 20;
    EXPECT_EQ(ops.Run("681\n1071").ints, (WorldMapInts { 10, 20, 3210, 3220 }));
    // 123 turns map into world by adding 3200, and 246 goes the other way. A position outside the
    // area gives -1, -1 in both directions.
    EXPECT_EQ(ops.Run(MapOps::Packed(0, 12, 13) + "\n123\n" + MapOps::Packed(1, 3212, 3213) + "\n246").ints,
              (WorldMapInts { 3212, 3213, 12, 13 }));
    EXPECT_EQ(ops.Run(MapOps::Packed(0, 500, 13) + "\n123\n" + MapOps::Packed(1, 5, 5) + "\n246").ints,
              (WorldMapInts { -1, -1, -1, -1 }));
}

TEST(ScriptOpsWorldMapTest, AreaSelectionAndPendingCentre)
{
    MapOps ops;
    WorldMapState& s = ops.Loaded();
    // Area 2 is made the main area so that mainArea can be seen to turn true on selecting it and
    // false again on selecting 77.
    ops.services.settings.mainAreaId = 2;
    // The current area again: no reset, the pending centre still set.
    ASSERT_TRUE(ops.Run("PushInt 1\n" + MapOps::Packed(0, 3250, 3260) + "\n847").finished);
    EXPECT_EQ(s.loadStage, 8);
    EXPECT_TRUE(s.pendingJump);
    EXPECT_EQ(s.pendingJumpX, 3250);
    // 1191 stores the centre as 847 does but leaves pendingJump false; plain selection by 261 then
    // clears the stored centre to -1.
    ops.Run("PushInt 1\n" + MapOps::Packed(0, 3251, 3261) + "\n1191");
    EXPECT_FALSE(s.pendingJump);
    EXPECT_EQ(s.pendingJumpZ, 3261);
    ops.Run("PushInt 1\n261");
    EXPECT_EQ(s.pendingJumpX, -1);
    EXPECT_EQ(ops.Run("1708\n201").ints, (WorldMapInts { 1, 1 }));

    // Another area resets the map; a pending jump set with it centres the map when it loads.
    ops.Run("PushInt 2\n" + MapOps::Packed(0, 6410, 6420) + "\n847");
    EXPECT_EQ(s.loadStage, 0);
    EXPECT_TRUE(s.mainArea);
    EXPECT_EQ(ops.Run("1708\n201").ints, (WorldMapInts { 0, 2 }));
    kiln_test::LoadToReady(s);
    // The pending jump is used up by loading: world 6410, 6420 lies 10 and 20 past the area's
    // world origin, so the map centre is 1000 + 10, 1000 + 20.
    EXPECT_EQ(ops.Run("681").ints, (WorldMapInts { 1010, 1020 }));
    EXPECT_FALSE(s.pendingJump);

    // An unknown id selects the default area under that id.
    ops.Run("PushInt 77\n261");
    EXPECT_EQ(s.Area(), ops.services.defaultArea.Get());
    // The script reads back the id it asked for, 77, and not the default area's own 9.
    EXPECT_EQ(ops.Run("201").ints, (WorldMapInts { 77 }));
    EXPECT_FALSE(s.mainArea);

    // Reload: back to stage 0 on the same area.
    kiln_test::LoadToReady(s);
    ops.Run("1445");
    EXPECT_EQ(s.loadStage, 0);
}

TEST(ScriptOpsWorldMapTest, AreaLookups)
{
    MapOps ops;
    ops.Loaded();
    const Result r = ops.Run("PushInt 1\n1633\nPushInt 77\n1633\nPushInt 2\n1142\nPushInt 1\n240\nPushInt 1\n11");
    ASSERT_TRUE(r.finished);
    // In order: initial zoom of area 1, that of the default for 77, size of area 2, the four world
    // bounds of area 1, and its packed centre, 3200 + 128 / 2 = 3264 on both axes.
    EXPECT_EQ(r.ints, (WorldMapInts { 60, 30, 64, 64, 3200, 3328, 3328, 3200, int32_t(3264u << 14 | 3264u) }));
    EXPECT_EQ(ops.Run("PushInt 1\n259\nPushInt 5\n259").texts, (std::vector<std::string> { "Kiln", "Default" }));
    // With no default either, an unknown id gives zoom -1, zeros for the rest and an empty name.
    ops.services.defaultArea = {};
    EXPECT_EQ(ops.Run("PushInt 5\n1633\nPushInt 5\n1142\nPushInt 5\n240\nPushInt 5\n11").ints,
              (WorldMapInts { -1, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(ops.Run("PushInt 5\n259").texts, (std::vector<std::string> { "" }));

    // Areas containing a world position: edges included, the level ignored, only lookup areas.
    const std::string inOne = MapOps::Packed(3, 3328, 3200);
    EXPECT_EQ(ops.Run(inOne + "\nPushInt 1\n40\n" + inOne + "\nPushInt 2\n40\n" + inOne + "\n1312").ints,
              (WorldMapInts { 1, 0, 1 }));
    // One past the inclusive edge 3200 + 128 = 3328. The default is still empty here, so no area
    // is left to answer and 1312 gives -1.
    const std::string nowhere = MapOps::Packed(0, 3329, 3200);
    EXPECT_EQ(ops.Run(nowhere + "\n1312").ints, (WorldMapInts { -1 }));
    ops.services.areas[0]->shown = false;
    // The new default does not contain the position, yet 1312 answers 9: it falls back without a
    // containment check, while 40 answers 0 for the area no longer shown.
    ops.services.defaultArea = kiln_test::MakeArea(9, 0, 0, 64, 64, 100, 100);
    EXPECT_EQ(ops.Run(inOne + "\nPushInt 1\n40\n" + inOne + "\n1312").ints, (WorldMapInts { 0, 9 }));
}

TEST(ScriptOpsWorldMapTest, ElementIterationAndNearest)
{
    MapOps ops;
    WorldMapState& s = ops.Loaded();
    for (int32_t id : { 3, 4, 5 })
        ops.services.elementDefinitions[id] = {};
    ops.services.elementDefinitions[4].listed = false;
    ops.services.elementDefinitions[5].visible = false;
    // Arguments are level, x, z and element id. Ids 4 and 5 were made unlisted and invisible
    // above, so iteration should step over both.
    s.AddElement(0, 1, 2, 3);
    s.AddElement(0, 5, 5, 4);
    s.AddElement(0, 6, 6, 5);
    s.AddElement(1, 9, 9, 3);
    const int32_t first = int32_t(1u << 14 | 2u);
    const int32_t second = int32_t(1u << 28 | 9u << 14 | 9u);
    // 1217 restarts the iteration and 682 continues it; both push an id and a packed position, or
    // -1, -1 past the end. The last 1217 shows that an ended iteration can be restarted.
    EXPECT_EQ(ops.Run("1217\n682\n682\n1217").ints, (WorldMapInts { 3, first, 3, second, -1, -1, 3, first }));

    // Nearest: the first of equal distances wins; none with the id, -1.
    s.AddElement(2, 1, 4, 3);
    EXPECT_EQ(ops.Run("PushInt 3\n" + MapOps::Packed(0, 1, 3) + "\n349").ints, (WorldMapInts { first }));
    // The query is on level 0 but finds the element on level 1, so the level does not limit the
    // search.
    EXPECT_EQ(ops.Run("PushInt 3\n" + MapOps::Packed(0, 8, 8) + "\n349").ints, (WorldMapInts { second }));
    EXPECT_EQ(ops.Run("PushInt 6\n" + MapOps::Packed(0, 8, 8) + "\n349").ints, (WorldMapInts { -1 }));
    s.Reset(false);
    EXPECT_EQ(ops.Run("PushInt 3\n" + MapOps::Packed(0, 8, 8) + "\n349").ints, (WorldMapInts { -1 }));
}

TEST(ScriptOpsWorldMapTest, FlagsAndFlashes)
{
    MapOps ops;
    WorldMapState& s = ops.Loaded();
    // Any non-zero value will do: the setter is expected to force a refresh by putting it back to
    // 0.
    s.lastRefresh = 123;
    ASSERT_TRUE(ops.Run("PushInt 7\nPushInt 1\n1198\nPushInt 7\n383\nPushInt 100\nPushInt 1\n1198\nPushInt 100\n383\n"
                        "PushInt -1\n383")
                    .finished);
    EXPECT_EQ(s.elementDisabled[7], 1);
    EXPECT_EQ(s.lastRefresh, 0u);
    // Id 100 reads 0 even though it was set to 1 above, and -1 reads 0 as well: ids out of range
    // are ignored without a script error.
    EXPECT_EQ(ops.Run("PushInt 7\n383\nPushInt 100\n383\nPushInt -1\n383").ints, (WorldMapInts { 1, 0, 0 }));
    // Only the value 1 switches a category off; setting 8 again with 2 clears its flag.
    EXPECT_EQ(ops.Run("PushInt 8\nPushInt 1\n152\nPushInt 8\n130\nPushInt 9\n130\nPushInt 8\nPushInt 2\n152\nPushInt 8\n130").ints,
              (WorldMapInts { 1, 0, 0 }));
    EXPECT_EQ(ops.Run("PushInt 2\nPushInt 1\n1431\nPushInt 2\n1242\nPushInt 1\n1242").ints, (WorldMapInts { 1, 0 }));
    EXPECT_EQ(ops.Run("PushInt 1\nPushInt 1\n1694\nPushInt 1\n58\nPushInt 0\n58\nPushInt 1\n733\n167").ints,
              (WorldMapInts { 1, 0, 1 }));
    EXPECT_TRUE(s.hideWalls);
    // Class and layer numbers outside 0..2 raise script errors; the refresh is forced first.
    for (const char* script : { "PushInt 3\n1242", "PushInt -1\nPushInt 1\n1431", "PushInt 3\n58", "PushInt 3\nPushInt 1\n1694" }) {
        s.lastRefresh = 5;
        const Result r = ops.Run(script);
        EXPECT_FALSE(r.finished) << script;
        const bool setter = std::string(script).find("1431") != std::string::npos
                            || std::string(script).find("1694") != std::string::npos;
        // Setters zero lastRefresh before they fail on the bad number, while getters leave the 5
        // alone.
        EXPECT_EQ(s.lastRefresh, setter ? 0u : 5u) << script;
    }

    // Flashes: sorted, one entry per id, restarted by a second flash.
    ops.Run("PushInt 20\n1690\nPushInt 9\n1458\nPushInt 30\n1557\nPushInt 10\n1557\nPushInt 4\n1438");
    // Run down by hand, so that the second flash of 10 visibly restarts it at the period of 9 set
    // by 1458.
    s.flashElements[0].countdown = 1;
    ops.Run("PushInt 10\n1557");
    // 30 was flashed first and 10 twice, yet there are two entries with 10 in front.
    ASSERT_EQ(s.flashElements.size(), 2u);
    EXPECT_EQ(s.flashElements[0].id, 10);
    EXPECT_EQ(s.flashElements[0].flashesLeft, 20);
    EXPECT_EQ(s.flashElements[0].countdown, 9);
    EXPECT_EQ(s.flashElements[1].id, 30);
    EXPECT_EQ(s.flashCategories.size(), 1u);
    // After turning on endless flashing, 819 and 1325 put period and count back from 9 and 20 to
    // 50 and 3.
    ops.Run("PushInt 1\n602\n819\n1325");
    EXPECT_TRUE(s.flashForever);
    EXPECT_EQ(s.flashPeriod, 50);
    EXPECT_EQ(s.flashCount, 3);
    ops.Run("1499");
    EXPECT_TRUE(s.flashElements.empty());
    EXPECT_TRUE(s.flashCategories.empty());
    s.visibleTilesX2 = 40;
    s.visibleTilesZ2 = 30;
    EXPECT_EQ(ops.Run("356").ints, (WorldMapInts { 40, 30 }));
}

TEST(ScriptOpsWorldMapTest, WithoutAStateOperandsArePoppedAndNeutralValuesPushed)
{
    MapOps ops;
    // Loaded() is not called here, so the link has no state.
    ASSERT_EQ(ops.link.State(), nullptr);
    const Result r = ops.Run("PushInt 1\n261\nPushInt 1\nPushInt 5\n847\n1445\n1708\n201\n681\n1071\n356\n"
                             "PushInt 5\n568\nPushInt 5\n17\nPushInt 5\n123\nPushInt 40\n810\n310\n1217\n682\n"
                             "PushInt 3\nPushInt 5\n349\nPushInt 3\n383\nPushInt 3\nPushInt 1\n1198\nPushInt 3\n130\n"
                             "PushInt 1\n1242\nPushInt 1\n58\n167\nPushInt 3\n1557\nPushInt 3\n1458\n1499\n"
                             "PushInt 1\n1633");
    ASSERT_TRUE(r.finished);
    // The player's position is set in the services, yet 1071 gives -1, -1 without a state. The
    // closing 60 shows that area lookups by id need none.
    EXPECT_EQ(r.ints, (WorldMapInts { 0, -1, -1, -1, -1, -1, 0, 0, -1, -1, 0, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 60 }));

    // The other setters and conversions: each pops its operands; only 246 pushes, its -1, -1.
    // The marker left below them shows that nothing else was taken or left.
    const Result rest = ops.Run("PushInt 77\nPushInt 1\nPushInt 5\n1191\nPushInt 5\n415\nPushInt 5\n1315\n"
                                "PushInt 5\n246\nPushInt 3\nPushInt 1\n152\nPushInt 1\nPushInt 1\n1431\n"
                                "PushInt 1\nPushInt 1\n1694\nPushInt 1\n733\nPushInt 3\n1438\nPushInt 1\n602\n819\n"
                                "PushInt 9\n1690\n1325\nPushInt 2\n1242");
    ASSERT_TRUE(rest.finished);
    // 77 is the marker, -1, -1 come from 246, and the 0 on top is the answer of the closing 1242.
    EXPECT_EQ(rest.ints, (WorldMapInts { 77, -1, -1, 0 }));
    // Class and layer numbers outside 0..2 are script errors with or without a state.
    EXPECT_FALSE(ops.Run("PushInt 3\nPushInt 1\n1694").finished);
    EXPECT_FALSE(ops.Run("PushInt 5\n1242").finished);
    // None of the operations installs a state as a side effect.
    EXPECT_EQ(ops.link.State(), nullptr);
}
} // namespace hvn
