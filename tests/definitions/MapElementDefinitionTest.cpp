// Map elements on golden records: the opcodes, the visibility truth table and the transform.

#include "VectorInts.h"
#include "FakeRecordSource.h"
#include "GoldenRecords.h"

#include "archive/ArchiveHandle.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "definitions/VariableReader.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

struct MapElementVariables final : VariableReader {
    std::map<int32_t, int32_t> values;
    std::map<int32_t, int32_t> bits;
    int32_t VariableValue(int32_t id) override { return values.contains(id) ? values[id] : 0; }
    int32_t VariableBitValue(int32_t id) override { return bits.contains(id) ? bits[id] : 0; }
};

TEST(MapElementDefinition, FullRecord)
{
    MapElementDefinition e(nullptr, 1);
    ASSERT_EQ(DecodeBytes(e, GoldenRecord("mapelement-full")), ArchiveStatus::Ready);
    EXPECT_EQ(e.firstSpriteId, 300);
    // 40000 here and 65535 below are above the signed 16-bit maximum of 32767. Narrowed to a
    // signed short, 40000 would come out as -25536, so the positive values show that they are kept
    // unsigned.
    EXPECT_EQ(e.secondSpriteId, 40000);
    EXPECT_STREQ(e.labelText.CStr(), "Bank");
    EXPECT_EQ(e.labelColour, 0x102030FFu);
    EXPECT_EQ(e.secondColour, 0x405060FFu);
    EXPECT_EQ(e.labelSizeCode, 2);
    EXPECT_EQ(e.onWorldMap, 1);
    EXPECT_EQ(e.onMinimap, 1);
    EXPECT_EQ(e.flagC, 0);  // byte 2 is not 1
    EXPECT_EQ(e.firstCondition.variableBitId, 5);
    // The -1 marks the id that is not in use. This record selects by bit id 5, the opposite of the
    // second condition below, which uses variable 7.
    EXPECT_EQ(e.firstCondition.variableId, -1);
    EXPECT_EQ(e.firstCondition.minimum, 10);
    EXPECT_EQ(e.firstCondition.maximum, 20);
    ASSERT_EQ(e.optionTexts.Size(), 5u);  // opcode 13 alone gives five texts, the fourth set
    for (size_t i = 0; i < 5; ++i)
        EXPECT_STREQ(e.optionTexts[i].CStr(), i == 3 ? "Use" : "") << i;
    EXPECT_EQ(e.active, 0);
    EXPECT_STREQ(e.secondText.CStr(), "Second");
    EXPECT_EQ(e.thirdSpriteId, 5);
    EXPECT_EQ(e.numberD, 65535);
    EXPECT_EQ(e.secondCondition.variableId, 7);
    EXPECT_EQ(e.secondCondition.maximum, 3);
    EXPECT_EQ(e.fourthColour, 0x11223380u);
    EXPECT_EQ(e.thirdColour, 0x02030401u);
    ASSERT_TRUE(e.polygon);
    // 250 does not fit a signed char, where it would read as -6. The record has these bytes but no
    // outline points, so the polygon must exist even when its outline is empty.
    EXPECT_EQ(e.polygon->byteValues, (std::array<int32_t, 3> { 1, 2, 250 }));
    EXPECT_TRUE(e.polygon->points.IsEmpty());
    // One negative and one positive offset, so a sign lost in decoding would show.
    EXPECT_EQ(e.offsetX, -1024);
    EXPECT_EQ(e.offsetY, 1536);
    EXPECT_EQ(e.fourthSpriteId, 6);
    EXPECT_EQ(e.scalePercent, 50);
    EXPECT_EQ(e.horizontalAnchor, 0);
    EXPECT_EQ(e.verticalAnchor, 2);
    ASSERT_TRUE(e.Parameters());
    EXPECT_STREQ(e.Parameters()->Find(2)->text.CStr(), "two");
}

// The clear-flags record must give 0 where the full record gives 1. The table records check that
// the default ends up as the last element: { 5, 9, -1 } has two entries and the default -1, while
// { 5, 7 } has one entry and the default 7.
TEST(MapElementDefinition, FlagsAndTransformTables)
{
    MapElementDefinition flags(nullptr, 1);
    ASSERT_EQ(DecodeBytes(flags, GoldenRecord("mapelement-flags-clear")), ArchiveStatus::Ready);
    EXPECT_EQ(flags.onWorldMap, 0);
    EXPECT_EQ(flags.onMinimap, 0);
    struct Case {
        const char* record;
        std::vector<int32_t> table;
        int32_t variableBitId;
        int32_t variableId;
    } const cases[] = {
        { "mapelement-table-short", { 5, 9, -1 }, -1, 4 },
        { "mapelement-table-long",  { 5, -1, 7 }, -1, 4 },
        { "mapelement-table-one",   { 5, 7 },     2,  -1 },
    };
    // A new definition for each record, so no table or id from the previous one can satisfy the
    // checks.
    for (const Case& c : cases) {
        MapElementDefinition e(nullptr, 1);
        ASSERT_EQ(DecodeBytes(e, GoldenRecord(c.record)), ArchiveStatus::Ready) << c.record;
        EXPECT_EQ(Ints(e.transformTable), c.table) << c.record;
        EXPECT_EQ(e.firstCondition.variableBitId, c.variableBitId) << c.record;
        EXPECT_EQ(e.firstCondition.variableId, c.variableId) << c.record;
    }
}

// An element shows only when both conditions hold, and a condition with neither id set holds by
// itself, even without a reader. With a table and no range, the entry picked by the value decides:
// with { 5, -1, 7 }, value 0 gives 5 and shows, 1 gives -1 and hides, and 2 or -3 falls to the
// default 7 and shows. A real range must still hold as well, so value 4 against 0 to 1 hides
// although the default is 7.
TEST(MapElementDefinition, VisibilityTruthTable)
{
    using C = MapElementDefinition::Condition;
    struct Case {
        const char* what;
        // The initialisers run minimum, maximum, variable bit id, variable id. So { 2, 5, -1, 3 }
        // asks for variable 3 to lie between 2 and 5.
        C first;
        C second;
        std::vector<int32_t> table;
        bool withVariables;
        int32_t value;
        ArchiveStatus status;
        bool visible;
    } const cases[] = {
        { "nothing set, no variables",      {},                 {},                 {},           false, 0,  ArchiveStatus::Ready,    true },
        { "first set, no variables",        { -1, -1, -1, 3 },  {},                 {},           false, 0,  ArchiveStatus::NotFound, false },
        { "only second set",                {},                 { 0, 0, -1, 8 },    {},           true,  0,  ArchiveStatus::Ready,    true },
        { "in range",                       { 2, 5, -1, 3 },    {},                 {},           true,  4,  ArchiveStatus::Ready,    true },
        { "below range",                    { 2, 5, -1, 3 },    {},                 {},           true,  1,  ArchiveStatus::Ready,    false },
        { "no range compares with -1",      { -1, -1, -1, 3 },  {},                 {},           true,  0,  ArchiveStatus::Ready,    false },
        { "table entry",                    { -1, -1, -1, 3 },  {},                 { 5, -1, 7 }, true,  0,  ArchiveStatus::Ready,    true },
        { "table entry -1",                 { -1, -1, -1, 3 },  {},                 { 5, -1, 7 }, true,  1,  ArchiveStatus::Ready,    false },
        { "past the table: default",        { -1, -1, -1, 3 },  {},                 { 5, -1, 7 }, true,  2,  ArchiveStatus::Ready,    true },
        { "negative: default",              { -1, -1, -1, 3 },  {},                 { 5, -1, 7 }, true,  -3, ArchiveStatus::Ready,    true },
        { "default -1 hides",               { -1, -1, -1, 3 },  {},                 { 5, 9, -1 }, true,  2,  ArchiveStatus::Ready,    false },
        { "default outside a range",        { 0, 1, -1, 3 },    {},                 { 5, -1, 7 }, true,  4,  ArchiveStatus::Ready,    false },
        { "second condition fails",         { 0, 9, -1, 3 },    { 10, 20, -1, 8 },  {},           true,  4,  ArchiveStatus::Ready,    false },
        { "second condition holds",         { 0, 9, -1, 3 },    { 0, 20, -1, 8 },   {},           true,  4,  ArchiveStatus::Ready,    true },
        { "bit id when no variable id",     { 4, 4, 6, -1 },    {},                 {},           true,  0,  ArchiveStatus::Ready,    true },
    };
    for (const Case& c : cases) {
        MapElementDefinition e(nullptr, 1);
        e.firstCondition = c.first;
        e.secondCondition = c.second;
        for (int32_t v : c.table)
            e.transformTable.PushBack(v);
        MapElementVariables variables;
        // Both variables carry the same value, so the two-condition cases differ only in their
        // ranges: 4 passes 0 to 9 in the first, then fails 10 to 20 or passes 0 to 20 in the
        // second.
        variables.values = { { 3, c.value }, { 8, c.value } };
        // Bit id 6 holds 4 in every case. The last case needs exactly 4 while its variable value
        // is 0, so it passes only when the bit value is read.
        variables.bits = { { 6, 4 } };
        // Starts as the opposite of the expected answer, so a call that leaves the output
        // unwritten fails. This includes the NotFound case, which must still write false.
        bool visible = !c.visible;
        EXPECT_EQ(e.IsVisible(c.withVariables ? &variables : nullptr, visible), c.status) << c.what;
        EXPECT_EQ(visible, c.visible) << c.what;
    }
}

TEST(MapElementDefinition, ResolveTransformThroughTheManager)
{
    // The manager is given pointers to the source, the archive and the descriptor. They are
    // declared before it so that they are destroyed after it.
    FakeRecordSource source;
    for (uint32_t id = 0; id < 10; ++id)
        source.Put(36, id, { 6, uint8_t(id), 0 });  // label size code = id
    ArchiveHandle archive;
    // With a shift of 0 the records are read from the group of the type number, which is why the
    // source is filled under 36.
    DefinitionTypeDescriptor descriptor { 36, 0 };
    TypedDefinitionManager<MapElementDefinition> manager(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 0);
    // Id 20 is outside the ten stored records, so the element under test is never one of the
    // possible targets.
    SharedRef<MapElementDefinition> self = MakeDefinition<MapElementDefinition>(&manager, 20);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ResolveTransform(nullptr).Get(), self.Get());  // no table: itself

    // The last element is the default and is not part of the lookup range: in { 4, 9, 8 } only
    // values 0 and 1 select an entry. When the lookup gives nothing, the answer is the last
    // element that is not -1, so { 4, -1, -1 } without a reader gives 4. This differs from
    // IsVisible, where a selected entry of -1 hides the element and does not fall back to the
    // default.
    struct Case {
        std::vector<int32_t> table;
        bool withVariables;
        int32_t value;
        int32_t expected;  // label size code of the answer; -1 for none
    } const cases[] = {
        { { -1, -1, -1 }, true,  0, -1 },
        { { 4, -1, -1 },  false, 0, 4 },
        { { 4, 9, -1 },   true,  1, 9 },
        { { 4, -1, 8 },   true,  1, 8 },   // entry -1: the last entry that is not -1
        { { 4, 9, 8 },    true,  2, 8 },   // value at the default: outside the lookup range
        { { 4, 9, 8 },    true,  -1, 8 },
    };
    for (const Case& c : cases) {
        // The same element serves all cases, so the previous table has to go before the new one is
        // appended.
        self->transformTable.Clear();
        for (int32_t v : c.table)
            self->transformTable.PushBack(v);
        self->firstCondition.variableId = 3;
        MapElementVariables variables;
        variables.values = { { 3, c.value } };
        // Pending is expected by no case, so a status that is never written fails either branch.
        ArchiveStatus status = ArchiveStatus::Pending;
        SharedRef<MapElementDefinition> out = self->ResolveTransform(c.withVariables ? &variables : nullptr, &status);
        if (c.expected == -1) {
            EXPECT_FALSE(out);
            EXPECT_EQ(status, ArchiveStatus::NotFound);
        } else {
            ASSERT_TRUE(out) << c.expected;
            EXPECT_EQ(status, ArchiveStatus::Ready);
            // Each stored record has its own id as size code, so this one field tells which record
            // was resolved.
            EXPECT_EQ(out->labelSizeCode, c.expected);
        }
    }
}

} // namespace
