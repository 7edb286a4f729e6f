// The local player's appearance operations through assembled scripts: which slot a body part
// dresses, which cached parts a change drops (exactly those of the changed slot, or all of them),
// and the script errors for a missing appearance and indexes outside it.

#include "script/ScriptOpsAppearance.h"

#include "ScriptCameraTestSupport.h"
#include "ScriptTestSupport.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/requests/ModelResourceSet.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

// Valid slot indexes are 0 to 11, so 12 is the first one refused.
constexpr size_t kSlots = 12;
constexpr uint32_t kNone = ModelResourceSet::kNone;

class ScriptOpsAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each byte has a value known from its index: bytes1 holds 0 to 9 and bytes2 holds 20 to
        // 29. Tests use this to set a colour to the value it already has.
        for (int i = 0; i < 10; ++i) {
            set.appearance.bytes1.PushBack(uint8_t(i));
            set.appearance.bytes2.PushBack(uint8_t(20 + i));
        }
        host.appearance = &set;
        harness.runner.SetEnvironment(&environment);
        Build();
    }
    // The runner was given a pointer to a fixture member, so it is detached before the members are
    // destroyed.
    void TearDown() override { harness.runner.SetEnvironment(nullptr); }

    // Every part of both models and both whole models built.
    void Build()
    {
        // One pooled model is shared by every handle, because the tests only ask whether a handle
        // still holds something. Calling this again refills the handles that an earlier run
        // dropped.
        AssetHandle built;
        built.Assign(MakePooledModel());
        for (size_t i = 0; i < kSlots; ++i)
            set.partHandles[i] = { built, built };
        set.modelHandles = { built, built };
    }
    // The slots whose parts are still built, and whether the whole models are.
    std::vector<size_t> BuiltSlots() const
    {
        std::vector<size_t> slots;
        for (size_t i = 0; i < kSlots; ++i) {
            // An operation must treat both models alike, so a slot with only one of its two parts
            // left fails here. After that, looking at the first handle is enough.
            EXPECT_EQ(set.partHandles[i][0].HoldsAnything(), set.partHandles[i][1].HoldsAnything()) << i;
            if (set.partHandles[i][0].HoldsAnything())
                slots.push_back(i);
        }
        return slots;
    }
    // False as soon as either whole model is gone, so a false result alone does not prove that
    // both were dropped.
    bool ModelsBuilt() const { return set.modelHandles[0].HoldsAnything() && set.modelHandles[1].HoldsAnything(); }
    // No index equals -1, so AllBut(-1) lists every slot and stands for "nothing was dropped".
    static std::vector<size_t> AllBut(int32_t slot)
    {
        std::vector<size_t> slots;
        for (size_t i = 0; i < kSlots; ++i)
            if (int32_t(i) != slot)
                slots.push_back(i);
        return slots;
    }

    // Returns null when the harness does not accept the script, otherwise the status of its run.
    const ScriptStatus* Start(const std::string& body)
    {
        // Each body is added under a fresh id, starting at 1, so one test can run many scripts
        // without reusing an id.
        const uint32_t id = ++m_nextId;
        if (!harness.Add(id, body + "\nReturn\n"))
            return nullptr;
        return harness.Run(id);
    }
    bool Run(const std::string& body) { return harness.Finished(Start(body)); }
    bool Fails(const std::string& body) { return harness.Failed(Start(body), ScriptStatusCode::ScriptError); }

    ModelResourceSet set { kSlots };
    kiln_test::CameraHost host;
    // Takes the address of host, which therefore has to be declared before it.
    kiln_test::CameraEnvironment environment { &host };
    kiln_test::ScriptHarness harness;

private:
    uint32_t m_nextId = 0;
};

TEST_F(ScriptOpsAppearanceTest, BodyPartsDressTheirSlotAndDropOnlyItsParts)
{
    struct Row {
        int32_t part;
        int32_t slot;
    };
    // Several parts share a slot: 0 and 7 dress slot 8, 6 and 13 slot 10, 14 and 15 slot 0. Parts
    // 16 and -1 dress none, which is written as slot -1.
    const Row rows[] = { { 0, 8 }, { 7, 8 }, { 1, 11 }, { 6, 10 }, { 13, 10 }, { 14, 0 }, { 15, 0 }, { 16, -1 }, { -1, -1 } };
    for (const Row& row : rows) {
        // Rows share slots and each run drops parts, so both the ids and the handles start afresh
        // for every row.
        for (ModelResourceSet::Slot& slot : set.appearance.slots)
            slot = {};
        Build();
        ASSERT_TRUE(Run(PushLine(row.part) + PushLine(40 + row.part) + OpLine(515))) << row.part;
        // A part without a slot is not a script error: the run finishes, no id is stored and every
        // part stays built.
        if (row.slot < 0) {
            EXPECT_EQ(BuiltSlots(), AllBut(-1)) << row.part;
            EXPECT_TRUE(ModelsBuilt()) << row.part;
            for (const ModelResourceSet::Slot& slot : set.appearance.slots)
                EXPECT_EQ(slot.firstId, kNone) << row.part;
            continue;
        }
        // The id depends on the part, so part 7 must leave 47 in slot 8, where part 0 left 40.
        EXPECT_EQ(set.appearance.slots[size_t(row.slot)].firstId, uint32_t(40 + row.part)) << row.part;
        EXPECT_EQ(BuiltSlots(), AllBut(row.slot)) << row.part;
        EXPECT_FALSE(set.modelHandles[0].HoldsAnything()) << row.part;
        EXPECT_FALSE(set.modelHandles[1].HoldsAnything()) << row.part;
    }
}

TEST_F(ScriptOpsAppearanceTest, AnUnchangedIdDropsNothingUnlessAnItemIsWorn)
{
    // Part 0 dresses slot 8, which already has 33 as its first id and no second id, so the
    // operation finds nothing to change.
    set.appearance.slots[8] = { 33, kNone };
    ASSERT_TRUE(Run(PushLine(0) + PushLine(33) + OpLine(515)));
    EXPECT_EQ(BuiltSlots(), AllBut(-1));
    EXPECT_TRUE(ModelsBuilt());

    // With 70 as the second id the same first id no longer counts as unchanged, and slot 8 is
    // dropped. Part 7 reaches that slot as part 0 does.
    set.appearance.slots[8] = { 33, 70 };
    ASSERT_TRUE(Run(PushLine(7) + PushLine(33) + OpLine(515)));
    EXPECT_EQ(BuiltSlots(), AllBut(8));
    EXPECT_FALSE(ModelsBuilt());
}

TEST_F(ScriptOpsAppearanceTest, WornIdsChangeOnlyWhenTheyDiffer)
{
    struct Row {
        uint32_t first;
        uint32_t second;
        int32_t value;
        uint32_t secondAfter;
        bool dropped;
    };
    // The operand -1 means no item and is stored as kNone. The last row keeps its second id of 70
    // but still drops the slot, because its first id is set.
    const Row rows[] = {
        { kNone, kNone, -1, kNone, false }, // nothing worn stays so
        { kNone, 70, -1, kNone, true },     // taking an item off
        { kNone, kNone, 70, 70, true },     // putting one on
        { kNone, 70, 70, 70, false },       // the same item again
        { kNone, 70, 71, 71, true },        // another item
        { 33, 70, 70, 70, true },           // a body part is set as well: rebuilt
    };
    for (const Row& row : rows) {
        // Written straight into the slot, so every row starts from its own pair of ids whatever
        // the row before it left.
        set.appearance.slots[3] = { row.first, row.second };
        Build();
        ASSERT_TRUE(Run(PushLine(3) + PushLine(row.value) + OpLine(338)));
        EXPECT_EQ(set.appearance.slots[3].secondId, row.secondAfter) << row.value;
        EXPECT_EQ(BuiltSlots(), AllBut(row.dropped ? 3 : -1)) << row.second << ' ' << row.value;
        EXPECT_EQ(ModelsBuilt(), !row.dropped) << row.second << ' ' << row.value;
    }
}

TEST_F(ScriptOpsAppearanceTest, ColoursAndTheFlagDropEveryPart)
{
    // These are the values from SetUp: bytes1[2] is 2 and bytes2[4] is 24.
    ASSERT_TRUE(Run(PushLine(2) + PushLine(2) + OpLine(499) + PushLine(4) + PushLine(24) + OpLine(1118)));
    EXPECT_EQ(BuiltSlots(), AllBut(-1)) << "unchanged colours keep every part";
    EXPECT_TRUE(ModelsBuilt());

    // The low byte is stored.
    ASSERT_TRUE(Run(PushLine(4) + PushLine(0x1ff) + OpLine(1118)));
    // 0x1ff loses its high bit and becomes 0xff, which differs from the 24 stored before, so all
    // parts go.
    EXPECT_EQ(set.appearance.bytes2[4], 0xff);
    EXPECT_TRUE(BuiltSlots().empty());
    EXPECT_FALSE(ModelsBuilt());

    // The colour change emptied every handle; without a rebuild the check after the flag operation
    // would pass even if it dropped nothing.
    Build();
    ASSERT_TRUE(Run(PushLine(1) + OpLine(1321)));
    EXPECT_EQ(set.appearance.variant, 1u);
    EXPECT_TRUE(BuiltSlots().empty());
    // The operand is neither stored as it is nor cut to its lowest bit: 7 would then give 7 or 1,
    // but the variant becomes 0.
    ASSERT_TRUE(Run(PushLine(7) + OpLine(1321)));
    EXPECT_EQ(set.appearance.variant, 0u);
}

TEST_F(ScriptOpsAppearanceTest, IndexesOutsideTheAppearanceAndAMissingOneAreScriptErrors)
{
    // 12 is one past the last slot and 10 one past the last colour byte; -1 must be refused too
    // and not wrap to a large index.
    const std::string bodies[] = {
        PushLine(12) + PushLine(5) + OpLine(338), PushLine(-1) + PushLine(5) + OpLine(338),
        PushLine(10) + PushLine(5) + OpLine(499), PushLine(-1) + PushLine(5) + OpLine(1118),
    };
    for (const std::string& body : bodies) {
        EXPECT_TRUE(Fails(body)) << body;
        EXPECT_EQ(harness.state->intCount, 0u) << "operands are popped first";
    }
    // A body part whose slot the appearance does not have.
    ModelResourceSet small { 4 };
    // Part 0 dresses slot 8, but this set ends at slot 3.
    host.appearance = &small;
    EXPECT_TRUE(Fails(PushLine(0) + PushLine(5) + OpLine(515)));

    // With no appearance, even operands that are valid otherwise must fail in all five operations.
    host.appearance = nullptr;
    for (const std::string& body : { PushLine(0) + PushLine(5) + OpLine(515), PushLine(0) + PushLine(5) + OpLine(338), PushLine(1) + OpLine(1321),
                                     PushLine(0) + PushLine(5) + OpLine(499), PushLine(0) + PushLine(5) + OpLine(1118) })
        EXPECT_TRUE(Fails(body)) << body;
}

} // namespace
