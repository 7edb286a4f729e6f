/*
 * Runs small scripts that set component hooks and compares the hook block, id lists and leftover
 * int stack with what each script should leave. Sources are built as text and handed to RunEach,
 * whose callback gets the index of the source and the fixture it ran on. The callback copies what
 * it finds into vectors or locals declared outside it, and the checks follow once all runs are
 * done. The table of setters drives the broad test; the others follow list handling, clearing and
 * absent components in detail.
 */
#include "script/components/ComponentOpTestSupport.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// Every hook setter: its event type and its two opcodes (active form, by-id form).
struct HookSetter {
    // Also the bit number in the 64-bit presence mask, so it must stay below 64.
    uint8_t type;
    int32_t active;
    // This form takes the component id from the top of the int stack, above everything the active
    // form uses.
    int32_t byId;
};

// clang-format off
constexpr HookSetter kSetters[] = {
    {0, 192, 42},     {1, 1699, 1478},  {2, 856, 816},    {3, 1472, 288},   {4, 1309, 462},   {5, 902, 794},
    {6, 586, 1502},   {7, 406, 818},    {8, 603, 1459},   {9, 1701, 729},   {10, 1534, 555},  {11, 1649, 1671},
    {12, 1256, 1105}, {13, 1110, 1556}, {14, 1754, 1054}, {15, 82, 455},    {16, 1358, 1621}, {18, 697, 414},
    {19, 1510, 704},  {20, 622, 72},    {21, 740, 1670},  {22, 158, 1764},  {23, 864, 1722},  {24, 948, 112},
    {25, 876, 268},   {26, 9, 487},     {27, 731, 174},   {28, 168, 635},   {30, 1496, 703},  {31, 606, 1605},
    {32, 1293, 645},  {33, 1360, 905},  {34, 732, 1712},  {37, 547, 1545},  {38, 1573, 230},  {39, 385, 675},
    {40, 108, 1350},  {41, 375, 355},   {42, 1543, 1619}, {43, 398, 160},   {44, 384, 891},   {45, 1745, 1447},
    {46, 1702, 1041}, {47, 19, 1244},   {48, 408, 1558},  {49, 1203, 1303}, {50, 1711, 204},  {51, 359, 1520},
    {52, 418, 1648},
};
// clang-format on
static_assert(std::size(kSetters) == 49);

// The leading letter keeps the type visible in the text, so an int 9 ("i9") and a long 9 ("l9") do
// not compare equal. Another type gives "?", which matches no expected argument.
std::string HookOpsDescribe(const AnyValue& value)
{
    if (value.TypeId() == AnyValue::TypeIdU32())
        return "i" + std::to_string(int32_t(value.AsU32()));
    if (value.TypeId() == AnyValue::TypeIdU64())
        return "l" + std::to_string(int64_t(value.AsU64()));
    if (value.TypeId() == AnyValue::TypeIdString())
        return "s(" + std::string(value.AsString().CStr()) + ")";
    return "?";
}

std::vector<std::string> Arguments(const ComponentHook& hook)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < hook.arguments.Size(); ++i)
        out.push_back(HookOpsDescribe(hook.arguments[i]));
    return out;
}

// Each setter, in both forms, sets a hook of its own event type on a component without hooks
// and of no other type: script id, an int, a text and a long in signature order.
TEST(ComponentHookOps, EverySetterSetsItsOwnEventType)
{
    std::vector<std::string> sources;
    // Each setter adds two sources, active form at the even index and by-id form at the odd one,
    // so i / 2 leads back to its row and i % 2 to its form.
    for (const HookSetter& s : kSetters) {
        // The script id goes deepest, then the arguments in signature order, then the signature
        // itself. Both numbers depend on the type, so a hook stored by the wrong setter shows up:
        // type 7 pushes 1007 and 21.
        const std::string stacks = PushInts({ 1000 + s.type, s.type * 3 }) + "PushString \"on\"\nPushLong -9\n";
        sources.push_back(MakeActive(kRectangle) + stacks + "PushString \"isl\"\n" + Op(s.active) + "Return\n");
        sources.push_back(stacks + "PushString \"isl\"\n" + PushInts({ Uid(kRectangle) }) + Op(s.byId) + "Return\n");
    }
    // Sized before the run because the callback writes by index. A component left without hooks
    // keeps the zeros, and these fail the mask check, as every expected mask has one bit set.
    std::vector<uint64_t> masks(sources.size(), 0);
    std::vector<int32_t> scriptIds(sources.size(), 0);
    std::vector<std::vector<std::string>> arguments(sources.size());
    auto results = RunEach(
        sources, [](size_t, ComponentFixture&) {},
        [&](size_t i, ComponentFixture& f) {
            const ComponentHooks* hooks = f.At(kRectangle)->Hooks();
            if (hooks == nullptr)
                return;
            masks[i] = hooks->Table().PresenceMask();
            if (const ComponentHook* hook = hooks->Find(kSetters[i / 2].type)) {
                scriptIds[i] = hook->scriptId;
                arguments[i] = Arguments(*hook);
            }
        });
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const HookSetter& s = kSetters[i / 2];
        SCOPED_TRACE(std::to_string(s.type) + (i % 2 == 0 ? " (active)" : " (by id)"));
        EXPECT_TRUE(results[i].finished);
        EXPECT_TRUE(results[i].ints.empty());
        // Compares the whole mask, not just one bit, so a setter that also touched another type
        // fails. The cast comes before the shift because types from 32 up do not fit a 32-bit int.
        EXPECT_EQ(masks[i], uint64_t(1) << s.type);
        EXPECT_EQ(scriptIds[i], 1000 + s.type);
        EXPECT_EQ(arguments[i], (std::vector<std::string> { "i" + std::to_string(s.type * 3), "s(on)", "l-9" }));
    }
}

// What one component's hook block holds after a script.
struct HookState {
    uint64_t mask = 0;
    // Types in the order the table holds them, cleared entries included; used to check sorting.
    std::vector<uint8_t> entryTypes;
    int32_t scriptId = 0;
    std::vector<std::string> arguments;
    std::vector<int32_t> list;
};

// One row holds a script without its final Return, the hook type to look at and the state expected
// afterwards.
struct ListCase {
    const char* name;
    std::string source;
    uint8_t type;
    int32_t scriptId;
    std::vector<std::string> arguments;
    std::vector<int32_t> list;
    // Ints pushed below the setter's own operands, which must still be there; a setter that pops
    // too many or too few changes this.
    std::vector<int32_t> intsLeft;
};

// Id lists: ids pushed in list order after the arguments, then their count; "Y" itself is no
// argument. A count of 0 or a signature without "Y" keeps the list; a type without a list drops
// the ids. Script id -1 clears the hook but keeps its entry.
TEST(ComponentHookOps, IdListsAndClearing)
{
    // In the shared start, the int stack gives up the count 2, the ids 200 and 100, then 7 for the
    // "i" and last the script id 77. The ids still end up as 100, 200, in the order they were
    // pushed. With a count of -3 no ids are taken, so the 4 just below it remains the argument and
    // 9 the script id.
    const std::string text = MakeActive(kText);
    // The text component's first hook of type 18, with the list 100, 200.
    const std::string first = PushInts({ 77, 7, 100, 200, 2 }) + "PushString \"iY\"\n" + Op(697);
    // clang-format off
    const std::vector<ListCase> cases = {
        {"iY over 7, 100, 200, 2",   text + first,                                                        18, 77, {"i7"}, {100, 200}, {}},
        {"by id, type 23",           PushInts({ 5, 1, 2, 3, 3, Uid(kText) }) + "PushString \"Y\"\n" + Op(1722), 23, 5, {}, {1, 2, 3}, {}},
        {"below stays",              text + PushInts({ 42, 6, 99, 1 }) + "PushString \"Y\"\n" + Op(1510),     19, 6, {}, {99}, {42}},
        {"count 0 keeps the list",   text + first + PushInts({ 78, 8, 0 }) + "PushString \"iY\"\n" + Op(697), 18, 78, {"i8"}, {100, 200}, {}},
        {"no Y keeps the list",      text + first + PushInts({ 79, 1, 2 }) + "PushString \"ii\"\n" + Op(697), 18, 79, {"i1", "i2"}, {100, 200}, {}},
        {"a new list replaces",      text + first + PushInts({ 80, 300, 1 }) + "PushString \"Y\"\n" + Op(697), 18, 80, {}, {300}, {}},
        {"ids of a listless type",   text + PushInts({ 9, 4, 11, 12, 2 }) + "PushString \"iY\"\n" + Op(192),  0, 9, {"i4"}, {}, {}},
        {"ids of the last type",     text + PushInts({ 9, 4, 11, 12, 2 }) + "PushString \"iY\"\n" + Op(418),  52, 9, {"i4"}, {}, {}},
        {"negative count",           text + PushInts({ 9, 4, -3 }) + "PushString \"iY\"\n" + Op(697),         18, 9, {"i4"}, {}, {}},
        {"empty signature",          text + PushInts({ 3, 61 }) + "PushString \"\"\n" + Op(1701),             9, 61, {}, {}, {3}},
        {"only Y",                   text + PushInts({ 62, 0 }) + "PushString \"Y\"\n" + Op(1701),            9, 62, {}, {}, {}},
    };
    // clang-format on
    std::vector<std::string> sources;
    // Return is added here so that the rows can join several setters in one script.
    for (const ListCase& c : cases)
        sources.push_back(c.source + "Return\n");
    std::vector<HookState> states(cases.size());
    auto results = RunEach(
        sources, [](size_t, ComponentFixture&) {},
        [&](size_t i, ComponentFixture& f) {
            const ComponentHooks* hooks = f.At(kText)->Hooks();
            if (hooks == nullptr)
                return;
            const uint8_t type = cases[i].type;
            if (const ComponentHook* hook = hooks->Find(type)) {
                states[i].scriptId = hook->scriptId;
                states[i].arguments = Arguments(*hook);
            }
            // Only types 18 to 23 own an id list, and its index is the type minus 18: type 23 uses
            // list 5.
            if (type >= 18 && type <= 23) {
                const Vector<int32_t>& ids = hooks->IdList(type - 18);
                states[i].list.assign(ids.begin(), ids.end());
            }
            // For other types each list must be empty, which shows the ids were dropped and not
            // filed under a neighbour. Type 52 is tried as well as type 0 because they lie on
            // opposite sides of the range.
            if (type < 18 || type > 23) {
                for (int list = 0; list < ComponentHooks::kIdListCount; ++list) {
                    EXPECT_TRUE(hooks->IdList(list).IsEmpty()) << cases[i].name;
                }
            }
        });
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(states[i].scriptId, cases[i].scriptId);
        EXPECT_EQ(states[i].arguments, cases[i].arguments);
        EXPECT_EQ(states[i].list, cases[i].list);
        // For "below stays" this is 42, and for "empty signature" it is 3, since without argument
        // letters only the script id 61 is taken.
        EXPECT_EQ(results[i].ints, cases[i].intsLeft);
    }
}

// Script id -1 clears: the mask bit goes, the entry stays with -2 and no arguments, the
// arguments are still popped; setting a type twice keeps one entry, and entries stay sorted.
TEST(ComponentHookOps, ClearingAndResettingKeepOneSortedEntryPerType)
{
    // Types are set in the order 9, 0, 9, 32, so the sorted result 0, 9, 32 cannot come from
    // appending, and the repeated 9 would show as a fourth entry. The last setter pushes 5 and 6
    // as arguments for a clear; the empty int stack afterwards shows they were popped.
    const std::string source = MakeActive(kGraphic) + PushInts({ 50, 1 }) + "PushString \"i\"\n" + Op(1701) +  // 9
                               PushInts({ 51 }) + "PushString \"\"\n" + Op(192) +                              // 0
                               PushInts({ 52 }) + "PushString \"\"\n" + Op(1701) +                             // 9 again
                               PushInts({ 53 }) + "PushString \"\"\n" + Op(1293) +                             // 32
                               PushInts({ -1, 5, 6 }) + "PushString \"ii\"\n" + Op(192) + "Return\n";         // clear 0
    HookState seen;
    // Only compared with null after the run, so the hook it might point to need not outlive the
    // callback.
    const ComponentHook* cleared = nullptr;
    int32_t clearedId = 0;
    // 99 is a value the script cannot produce, so if the entry for type 0 were missing, the check
    // for 0 arguments would fail instead of passing by default.
    size_t clearedArguments = 99;
    auto results = RunEach(
        { source }, [](size_t, ComponentFixture&) {},
        [&](size_t, ComponentFixture& f) {
            const ComponentHooks* hooks = f.At(kGraphic)->Hooks();
            // This leaves only the callback, not the test; the checks further down still run and
            // fail on the zero mask.
            ASSERT_NE(hooks, nullptr);
            seen.mask = hooks->Table().PresenceMask();
            // Walks the raw entries because Find returns null for a cleared type, although its
            // entry is still in the table.
            for (const HookEntry& entry : hooks->Table().Entries()) {
                seen.entryTypes.push_back(entry.type);
                if (entry.type == 0) {
                    clearedId = entry.hook.scriptId;
                    clearedArguments = entry.hook.arguments.Size();
                }
            }
            cleared = hooks->Find(0);
            if (const ComponentHook* nine = hooks->Find(9))
                seen.scriptId = nine->scriptId;
        });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].finished);
    EXPECT_TRUE(results[0].ints.empty());
    // Bit 0 is gone while the entry for type 0 remains in the next check: the mask tells which
    // hooks are live, the entries which types have ever been set.
    EXPECT_EQ(seen.mask, uint64_t(1) << 9 | uint64_t(1) << 32);
    EXPECT_EQ(seen.entryTypes, (std::vector<uint8_t> { 0, 9, 32 }));
    EXPECT_EQ(cleared, nullptr);
    EXPECT_EQ(clearedId, ComponentHook::kCleared);
    EXPECT_EQ(clearedArguments, 0u);
    // 52 comes from the second setting of type 9, so it replaced script 50 in place.
    EXPECT_EQ(seen.scriptId, 52);
}

// Without a component the setters pop everything they would have used and make no hook block.
TEST(ComponentHookOps, WithoutAComponentOperandsArePoppedAndNothingIsMade)
{
    // The three ways to have no component are an id that resolves to none, an active component
    // past the end, and the id -1. In the first, the id, the count 1, the list id 100, the
    // argument 9 and the script id 55 all have to go.
    const std::vector<std::string> sources = {
        PushInts({ 1, 55, 9, 100, 1 }) + "PushString \"iY\"\n" + PushInts({ Uid(kNoComponent) }) + Op(414) + "Return\n",
        MakeActive(kPastTheEnd) + PushInts({ 1, 55, 9 }) + "PushString \"s\"\nPushString \"i\"\n" + Op(192) + "Return\n",
        PushInts({ 1, 55, 9 }) + "PushString \"i\"\n" + PushInts({ -1 }) + Op(42) + "Return\n",
    };
    // The leading 1 in each script belongs to no setter, so finding it alone means the operands
    // were popped exactly: a leftover would add a value and one pop too many would remove it.
    const std::vector<std::vector<int32_t>> left = { { 1 }, { 1 }, { 1 } };
    auto results = RunEach(sources);
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, left[i]);
    }
}

} // namespace
} // namespace hvn
