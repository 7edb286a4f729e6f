#include "script/HookCall.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptRunner.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"
#include "script/components/ComponentOpTable.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

// A fresh runner: every one of its 32 states is free with no instruction, every call frame empty,
// and each queue already has room for its usual load, so the first requests of a tick never grow
// a queue.
TEST(ScriptRunnerConstruction, AFreshRunnerHasThirtyTwoFreeStatesAndReservedQueues)
{
    ScriptHarness h;
    ScriptRunner& runner = h.runner;
    for (uint32_t i = 0; i < ScriptRunner::kStateCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(runner.InUse(i));
        ScriptVMState& state = runner.State(i);
        EXPECT_EQ(state.pc, -1);
        EXPECT_EQ(state.intCount + state.objectCount + state.longCount + state.frameCount, 0u);
        for (const ScriptCallFrame& frame : state.frames)
            ASSERT_EQ(frame.pc, -1);
    }
    EXPECT_GE(runner.Suspended().capacity(), 32u);
    EXPECT_GE(runner.PendingInterfaceLoads().capacity(), 32u);
    EXPECT_GE(runner.DeferredHooks().capacity(), 32u);
    EXPECT_GE(runner.DeferredTriggers().capacity(), 4u);
    EXPECT_GE(runner.DeferredTriggersWithArgs().capacity(), 8u);
}

// The opcodes whose operand is a 32-bit value, written out here on their own: exactly these and no
// other entry are wide, including the five whose operands the decoder reads by their own rule.
TEST(ScriptRunnerConstruction, ExactlyTheThirtyEightWideOpcodesAreWide)
{
    const std::set<uint32_t> wide = {4,    7,    15,   55,   73,   134,  182,  215,  255,  265,  397,  518,  563,
                                      687,  709,  714,  833,  836,  888,  918,  955,  1052, 1063, 1190, 1199, 1211,
                                      1282, 1367, 1370, 1385, 1451, 1608, 1664, 1715, 1716, 1734, 1755, 1778};
    ASSERT_EQ(wide.size(), 38u);
    const auto& table = ScriptOpTable::Entries();
    ASSERT_EQ(table.size(), 1798u);
    for (uint32_t op = 0; op < table.size(); ++op) {
        ASSERT_EQ(table[op].wide, wide.count(op) ? 1 : 0) << op;
        ASSERT_EQ(ScriptOpTable::IsWide(op), wide.count(op) != 0) << op;
    }
    EXPECT_FALSE(ScriptOpTable::IsWide(1798));
}

// The component operations' opcodes, as (active-component form, by-id form): each pair runs one
// inner operation on a different component. 171 and 815 share their by-id twin 1693.
const std::pair<uint16_t, uint16_t> kComponentTwins[] = {
    {26, 1117}, {27, 294}, {31, 1760}, {33, 10}, {34, 1548}, {41, 544}, {50, 779}, {52, 1331}, {74, 981},
    {77, 1027}, {88, 1013}, {98, 620}, {100, 1627}, {111, 1103}, {126, 1460}, {129, 909}, {135, 226}, {146, 1541},
    {155, 1067}, {171, 1693}, {173, 1193}, {175, 890}, {180, 951}, {214, 153}, {216, 893}, {219, 1603}, {223, 536},
    {224, 887}, {235, 1101}, {238, 178}, {239, 616}, {245, 438}, {249, 320}, {275, 938}, {284, 1602}, {285, 16},
    {306, 1709}, {307, 1354}, {317, 578}, {331, 14}, {347, 1629}, {358, 984}, {368, 629}, {371, 845}, {381, 423},
    {390, 1610}, {452, 961}, {461, 139}, {466, 170}, {484, 786}, {494, 1308}, {495, 1207}, {498, 1536}, {508, 782},
    {513, 1439}, {532, 279}, {540, 1249}, {546, 442}, {554, 1226}, {558, 323}, {559, 66}, {565, 20}, {571, 209},
    {574, 920}, {591, 241}, {593, 698}, {605, 465}, {610, 607}, {612, 650}, {628, 1238}, {632, 378}, {634, 61},
    {640, 889}, {651, 963}, {661, 260}, {662, 1059}, {679, 866}, {696, 479}, {712, 1634}, {716, 985}, {718, 1290},
    {720, 491}, {734, 1587}, {735, 959}, {744, 1581}, {745, 615}, {750, 726}, {755, 252}, {762, 56}, {764, 1043},
    {771, 1695}, {775, 1527}, {781, 1594}, {797, 1591}, {802, 244}, {803, 850}, {807, 1106}, {815, 1693},
    {820, 1158}, {823, 811}, {826, 304}, {841, 1074}, {855, 1535}, {860, 587}, {862, 908}, {863, 597}, {869, 1051},
    {870, 1542}, {898, 1645}, {900, 1090}, {904, 443}, {907, 865}, {913, 460}, {924, 1770}, {927, 59}, {931, 873},
    {940, 1180}, {941, 859}, {945, 1072}, {967, 851}, {974, 989}, {978, 57}, {982, 572}, {983, 184}, {996, 1552},
    {1010, 986}, {1024, 1021}, {1031, 766}, {1045, 1262}, {1056, 1286}, {1076, 257}, {1081, 300}, {1096, 1721},
    {1104, 12}, {1115, 1253}, {1119, 1579}, {1127, 1437}, {1128, 237}, {1129, 1146}, {1133, 1654}, {1134, 548},
    {1137, 788}, {1141, 1489}, {1149, 1643}, {1160, 392}, {1162, 1283}, {1164, 1423}, {1165, 979}, {1177, 614},
    {1187, 1640}, {1192, 380}, {1194, 1352}, {1195, 1683}, {1197, 456}, {1205, 528}, {1206, 1540}, {1210, 377},
    {1213, 125}, {1218, 1298}, {1222, 312}, {1224, 867}, {1229, 263}, {1233, 767}, {1234, 1735}, {1245, 777},
    {1246, 1686}, {1247, 1022}, {1284, 225}, {1287, 1620}, {1292, 543}, {1304, 552}, {1317, 1278}, {1319, 916},
    {1327, 327}, {1330, 1271}, {1343, 1700}, {1356, 595}, {1357, 1270}, {1366, 44}, {1379, 808}, {1382, 164},
    {1389, 94}, {1398, 545}, {1405, 1696}, {1408, 1480}, {1412, 988}, {1415, 659}, {1418, 159}, {1428, 200},
    {1435, 485}, {1441, 584}, {1446, 156}, {1456, 325}, {1465, 1019}, {1476, 1243}, {1479, 1120}, {1490, 1305},
    {1491, 901}, {1494, 906}, {1498, 1258}, {1500, 944}, {1515, 1727}, {1525, 51}, {1531, 523}, {1537, 1061},
    {1538, 468}, {1546, 688}, {1563, 1291}, {1564, 1442}, {1565, 348}, {1566, 405}, {1567, 32}, {1572, 1147},
    {1577, 627}, {1580, 749}, {1599, 1433}, {1609, 1131}, {1615, 883}, {1616, 800}, {1644, 1417}, {1656, 1008},
    {1660, 65}, {1663, 1007}, {1674, 560}, {1680, 1032}, {1682, 1492}, {1684, 272}, {1685, 471}, {1698, 403},
    {1703, 1600}, {1706, 1516}, {1718, 431}, {1723, 1050}, {1728, 449}, {1750, 145}, {1756, 363}, {1768, 1318},
    {1771, 1152}, {1781, 1782}, {1785, 1787}, {1786, 1788}, {1789, 1793}, {1790, 1794}, {1791, 1795}, {1792, 1796},
};
// The hook-setting operations' opcodes in the same two forms.
const std::pair<uint16_t, uint16_t> kHookTwins[] = {
    {9, 487}, {19, 1244}, {82, 455}, {108, 1350}, {158, 1764}, {168, 635}, {192, 42}, {359, 1520}, {375, 355},
    {384, 891}, {385, 675}, {398, 160}, {406, 818}, {408, 1558}, {418, 1648}, {547, 1545}, {586, 1502},
    {603, 1459}, {606, 1605}, {622, 72}, {697, 414}, {731, 174}, {732, 1712}, {740, 1670}, {856, 816}, {864, 1722},
    {876, 268}, {902, 794}, {948, 112}, {1110, 1556}, {1203, 1303}, {1256, 1105}, {1280, 633}, {1293, 645},
    {1309, 462}, {1358, 1621}, {1360, 905}, {1472, 288}, {1496, 703}, {1510, 704}, {1534, 555}, {1543, 1619},
    {1573, 230}, {1649, 1671}, {1699, 1478}, {1701, 729}, {1702, 1041}, {1711, 204}, {1745, 1447}, {1754, 1054},
};

// The component opcodes are kept for the component operations: 489 plain and 100 hook opcodes,
// none of them wide, none bound to one of the general operations the table already has (which
// would run a stack operation where a script meant a component). The frames' table holds exactly
// these pairs, and an opcode is bound to its own row's handler or answers NoHandler while its
// operation is not built, both forms alike.
TEST(ScriptRunnerConstruction, ComponentOpcodesAreNotTakenByGeneralOperations)
{
    std::set<uint32_t> plain;
    std::set<uint32_t> hooks;
    for (const auto& [active, byId] : kComponentTwins) {
        plain.insert(active);
        plain.insert(byId);
    }
    for (const auto& [active, byId] : kHookTwins) {
        hooks.insert(active);
        hooks.insert(byId);
    }
    EXPECT_EQ(plain.size(), 489u);
    EXPECT_EQ(hooks.size(), 100u);
    const auto& table = ScriptOpTable::Entries();
    for (const std::set<uint32_t>* opcodes : {&plain, &hooks}) {
        for (uint32_t op : *opcodes) {
            ASSERT_LT(op, table.size());
            EXPECT_FALSE(plain.count(op) != 0 && hooks.count(op) != 0) << op;
            EXPECT_EQ(table[op].wide, 0) << op;
        }
    }
    const struct {
        std::span<const ComponentOpcodePair> rows;
        std::set<std::pair<uint16_t, uint16_t>> expected;
    } families[] = {
        {ComponentOpTable::PlainPairs(), {std::begin(kComponentTwins), std::end(kComponentTwins)}},
        {ComponentOpTable::HookPairs(), {std::begin(kHookTwins), std::end(kHookTwins)}},
    };
    size_t built = 0;
    for (const auto& family : families) {
        std::set<std::pair<uint16_t, uint16_t>> rows;
        for (const ComponentOpcodePair& row : family.rows) {
            rows.insert({row.active, row.byId});
            EXPECT_EQ(row.activeHandler == nullptr, row.byIdHandler == nullptr) << row.active;
            const auto expect = [&](uint16_t op, ScriptHandler handler) {
                EXPECT_EQ(table[op].handler, handler != nullptr ? handler : &ScriptOpTable::NoHandler) << op;
            };
            expect(row.active, row.activeHandler);
            expect(row.byId, row.byIdHandler);
            built += row.activeHandler != nullptr ? 1 : 0;
        }
        EXPECT_EQ(rows, family.expected);
        EXPECT_EQ(rows.size(), family.rows.size());
    }
    // Every operation of the hook-table frames is built: the 49 hook setters and the hook-table
    // removal (1280/633).
    size_t hookOps = 0;
    for (const ComponentOpcodePair& row : ComponentOpTable::HookPairs())
        hookOps += row.activeHandler != nullptr ? 1 : 0;
    EXPECT_EQ(hookOps, 50u);
    EXPECT_EQ(hookOps, ComponentOpTable::HookPairs().size());
    EXPECT_GT(built, hookOps);
}

// What a hook-setting operation finds on the stacks, as the script left them (script id first,
// then the arguments in signature order), and the hook it gets.
struct StackedHook {
    const char* name;
    std::vector<int32_t> ints;
    std::vector<int64_t> longs;
    std::vector<std::string> texts;
    std::string signature;
    bool ok;
    int32_t scriptId;
    // The arguments as text: "i5", "l-7", "s(abc)".
    std::vector<std::string> arguments;
    // What stays on the int stack afterwards.
    uint32_t intsLeft;
};

std::string ConstructionDescribe(const AnyValue& value)
{
    if (value.TypeId() == AnyValue::TypeIdU32())
        return "i" + std::to_string(int32_t(value.AsU32()));
    if (value.TypeId() == AnyValue::TypeIdU64())
        return "l" + std::to_string(int64_t(value.AsU64()));
    if (value.TypeId() == AnyValue::TypeIdString())
        return "s(" + std::string(value.AsString().CStr()) + ")";
    return "?";
}

TEST(HookCallTest, PopsTheArgumentsLastFirstThenTheScriptId)
{
    const StackedHook cases[] = {
        {"no script",            {-1},                      {},       {},          "",        true,  -2, {}, 0},
        {"no script, arguments", {-1, 4},                   {},       {"x"},       "is",      true,  -2, {}, 0},
        {"int then text",        {77, 5},                   {},       {"abc"},     "is",      true,  77, {"i5", "s(abc)"}, 0},
        {"long and ints",        {9, 1, 2},                 {-7},     {},          "ili",     true,  9,  {"i1", "l-7", "i2"}, 0},
        {"other letters are int",{3, 11, 12},               {},       {},          "Yx",      true,  3,  {"i11", "i12"}, 0},
        {"seven arguments",      {8, 1, 2, 3, 4, 5, 6, 7},  {},       {},          "iiiiiii", true,  8,  {"i1", "i2", "i3", "i4", "i5", "i6", "i7"}, 0},
        {"values below are kept",{42, 6, 99},               {},       {},          "i",       true,  6,  {"i99"}, 1},
        {"no script id",         {5},                       {},       {},          "i",       false, -2, {}, 0},
        {"text missing",         {3, 1},                    {},       {},          "is",      false, -2, {}, 2},
        {"long missing",         {3},                       {},       {},          "l",       false, -2, {}, 1},
    };
    for (const StackedHook& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptVMState state;
        for (int32_t v : c.ints)
            ASSERT_TRUE(state.PushInt(v));
        for (int64_t v : c.longs)
            ASSERT_TRUE(state.PushLong(v));
        for (const std::string& text : c.texts) {
            TypedValue* slot = state.PushObjectSlot();
            ASSERT_NE(slot, nullptr);
            slot->AssignString(String(text.c_str()));
        }
        ComponentHook hook;
        hook.scriptId = 1234;
        hook.arguments.PushBack(AnyValue());
        EXPECT_EQ(HookCall::PopFromStacks(hook, c.signature, state), c.ok);
        EXPECT_EQ(hook.scriptId, c.scriptId);
        std::vector<std::string> got;
        for (size_t i = 0; i < hook.arguments.Size(); ++i)
            got.push_back(ConstructionDescribe(hook.arguments[i]));
        EXPECT_EQ(got, c.arguments);
        EXPECT_EQ(state.intCount, c.intsLeft);
    }
}

} // namespace
} // namespace hvn
