/*
 * Runs short scripts of component operations on text inputs, lists, buttons and check boxes and
 * checks the int stack, the script error flag and the component's own fields afterwards. Table
 * tests pass rows to WidgetRunCases, which turns a row into two scripts, one working on the active
 * component and one naming it by id, and holds both to the same expectation. Small reader
 * functions flatten component state into ints so that rows can compare it. Scripts that do not fit
 * the two forms go through RunOne, and the layout hook test drives the runner directly because it
 * sets the event value itself.
 */
#include "script/components/ComponentOpTestSupport.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentParameters.h"
#include "ui/HookRequest.h"
#include "ui/ListComponent.h"
#include "ui/TextInputComponent.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// One operation in both forms, with the operands pushed before it (deepest first; the by-id form
// pushes the component id after them).
struct WidgetStep {
    int32_t active;
    int32_t byId;
    // Pushed in this order, so the last one ends on top of the stack in the active form and just
    // under the component id in the other.
    std::vector<int32_t> operands;
};

// A fixture component, an optional change made to it first, the steps, and either a script error
// or the int stack afterwards with, optionally, fields of the component read back.
struct WidgetCase {
    const char* name;
    int32_t index;
    std::vector<WidgetStep> steps;
    // The whole int stack after the last step, deepest value first, so an operation that leaves or
    // takes one int too many fails the row. Not compared when error is set.
    std::vector<int32_t> ints;
    bool error = false;
    // Runs before the script, once in each form. Must stay null for a row whose index has no
    // component, since the reference is made by dereferencing the fixture's entry; the same holds
    // for fields.
    void (*prepare)(Component&) = nullptr;
    std::vector<int32_t> (*fields)(Component&) = nullptr;
    std::vector<int32_t> fieldValues = {};
};

constexpr bool kError = true;

// Checks each row in both forms. Row n becomes source 2n for the active form and 2n + 1 for the
// by-id form, so i / 2 leads back to the row: sources 6 and 7 belong to row 3.
void WidgetRunCases(const std::vector<WidgetCase>& cases)
{
    std::vector<std::string> sources;
    for (const WidgetCase& c : cases) {
        // The component is made active once, and later steps rely on it still being so. The by-id
        // script makes nothing active.
        std::string active = MakeActive(c.index);
        std::string byId;
        for (const WidgetStep& step : c.steps) {
            active += PushInts(step.operands) + Op(step.active);
            byId += PushInts(step.operands) + PushInts({ Uid(c.index) }) + Op(step.byId);
        }
        sources.push_back(active + "Return\n");
        sources.push_back(byId + "Return\n");
    }
    std::vector<std::vector<int32_t>> fields(sources.size());
    auto results = RunEach(
        sources,
        [&](size_t i, ComponentFixture& fixture) {
            const WidgetCase& c = cases[i / 2];
            if (c.prepare != nullptr)
                c.prepare(*fixture.At(c.index));
        },
        [&](size_t i, ComponentFixture& fixture) {
            const WidgetCase& c = cases[i / 2];
            if (c.fields != nullptr)
                fields[i] = c.fields(*fixture.At(c.index));
        });
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const WidgetCase& c = cases[i / 2];
        SCOPED_TRACE(std::string(c.name) + (i % 2 == 0 ? " (active)" : " (by id)"));
        if (c.error) {
            EXPECT_TRUE(results[i].scriptError);
        } else {
            EXPECT_TRUE(results[i].finished);
            EXPECT_EQ(results[i].ints, c.ints);
        }
        if (c.fields != nullptr) {
            EXPECT_EQ(fields[i], c.fieldValues);
        }
    }
}

// The cast is unchecked: the caller must pass a component of that very type, which rows ensure by
// their fixture index.
TextInputComponent& Input(Component& c) { return static_cast<TextInputComponent&>(c); }
ListComponent& List(Component& c) { return static_cast<ListComponent&>(c); }

// Reads the three colours in the order the operation takes them. A pushed 0xFF0000 comes back as
// 0xFF0000FF, moved up by eight bits with 0xFF in the low byte; that has the top bit set, so as an
// int32_t it is -16776961 and the expected value needs the same cast.
std::vector<int32_t> CaretColours(Component& c)
{
    const TextInputComponent& input = Input(c);
    return { int32_t(input.caretColour), int32_t(input.errorCaretColour), int32_t(input.selectionColour) };
}

// Edges first, then the sprite and the atlas key. Of the nine values 9, 8, 55, 6, 5, 4, 3, 4, 3
// the last four become the edges and the third becomes the sprite. The key, preset to 77, must
// come back as -1, so setting the track image also drops the cached key.
std::vector<int32_t> TrackImage(Component& c)
{
    const GraphicProperties& track = Input(c).scrollbar.track;
    return { track.edgeLeft, track.edgeTop, track.edgeRight, track.edgeBottom, track.spriteId,
             int32_t(track.cachedAtlasKey) };
}

// The length is the third operand: 0 gives 255, -5 and 3000 both give 2500, and 100 stays. The
// middle scrollbar setting keeps its low 8 bits, so 265 reads back as 9. The third setting and
// flag A count only 1 as set: 3 and 2 read back as 0.
TEST(ComponentTextInputOps, ModesLengthsColoursAndTheScrollbarBlock)
{
    // clang-format off
    const std::vector<WidgetCase> cases = {
        {"length 0 is the default",     kTextInput, {{1498, 1258, {0, 0, 0}}, {1246, 1686, {}}},     {255}},
        {"length 3000 is the limit",    kTextInput, {{1498, 1258, {0, 0, 3000}}, {1246, 1686, {}}},  {2500}},
        {"length -5 is the limit",      kTextInput, {{1498, 1258, {0, 0, -5}}, {1246, 1686, {}}},    {2500}},
        {"length 100 is kept",          kTextInput, {{1498, 1258, {0, 0, 100}}, {1246, 1686, {}}},   {100}},
        {"mode and variant read back",  kTextInput, {{1498, 1258, {2, 3, 9}}, {358, 984, {}}, {155, 1067, {}}}, {2, 3}},
        {"mode 3 is refused",           kTextInput, {{1498, 1258, {3, 0, 9}}},                       {}, kError},
        {"variant 4 is refused",        kTextInput, {{1498, 1258, {0, 4, 9}}},                       {}, kError},
        {"input setting D",             kTextInput, {{1785, 1787, {1}}, {1786, 1788, {}}},           {1}},
        {"input ops need a text input", kList,      {{358, 984, {}}},                                {}, kError},
        {"no component",                kNoComponent, {{1246, 1686, {}}},                            {}, kError},
        {"colours gain full opacity",   kTextInput, {{1546, 688, {0xFF0000, 0x00FF00, 0x0000FF}}},    {}, false, nullptr,
         CaretColours, {int32_t(0xFF0000FF), 0x00FF00FF, 0x0000FFFF}},
        {"scrollbar flag A",            kTextInput, {{1515, 1727, {1}}, {1233, 767, {}}, {1515, 1727, {2}}, {1233, 767, {}}}, {1, 0}},
        {"scrollbar settings, input",   kTextInput, {{565, 20, {7, 265, 1}}, {1685, 471, {}}},      {7, 9, 1}},
        {"scrollbar settings, list",    kList,      {{565, 20, {7, 9, 3}}, {1685, 471, {}}},        {7, 9, 0}},
        {"no scrollbar on a graphic",   kGraphic,   {{1685, 471, {}}},                              {}, kError},
        {"nine values, three used",     kTextInput, {{974, 989, {9, 8, 55, 6, 5, 4, 3, 4, 3}}},      {}, false,
         [](Component& c) { Input(c).scrollbar.track.cachedAtlasKey = 77; },
         TrackImage, {4, 3, 4, 3, 55, -1}},
    };
    // clang-format on
    WidgetRunCases(cases);
}

// A plain list of three entries (values 10, 20, 30 in a value index), several selectable, with
// entries 2 and 0 selected in that order.
void ThreeEntries(Component& c)
{
    ListComponent& list = List(c);
    list.Clear();
    list.selectionLimit = 3;
    // A list that keeps values: the first entry and its index entry by hand.
    list.items.PushBack({ String("e"), 10, 0 });
    // Ties value 10 to position 0. From here on entries are found by value: 20 leads to position
    // 1, while 1 and 2 find nothing although they are valid positions.
    list.valueIndex.PushBack({ 10, 0 });
    for (int32_t v : { 20, 30 })
        (void)list.AddItem(String("e"), v);
    (void)list.SelectItem(2, true, false);
    (void)list.SelectItem(0, true, false);
}

// Positions in the order they were selected, not sorted and not values. After ThreeEntries this is
// 2, 0, and the script's query by selection index answers 30, then 10.
std::vector<int32_t> Selection(Component& c)
{
    std::vector<int32_t> out;
    for (uint16_t index : List(c).selected)
        out.push_back(index);
    return out;
}

// Entry height 258 keeps its low 8 bits, 2. With two entries selected, selection indexes 0 and 1
// are valid, so 2 and -1 are errors. Clearing the selection empties a list that allows several,
// but a single-selection list keeps one entry selected, hence the count of 1.
TEST(ComponentListOps, SettingsAndSelectionQueries)
{
    // clang-format off
    const std::vector<WidgetCase> cases = {
        {"dropdown 0 makes a plain list", kList, {{1491, 901, {0}}, {88, 1013, {}}, {898, 1645, {}}}, {0, 0}, false,
         [](Component& c) { List(c).dropDownEntryCount = 5; }},
        {"dropdown 20 is the limit",    kList, {{1491, 901, {20}}, {88, 1013, {}}, {898, 1645, {}}}, {20, 1}},
        {"dropdown 21 is refused",      kList, {{1491, 901, {21}}},                                  {}, kError},
        {"dropdown -1 is refused",      kList, {{1491, 901, {-1}}},                                  {}, kError},
        {"entry height keeps 8 bits",   kList, {{1408, 1480, {258}}, {1024, 1021, {}}},              {2}},
        {"dropdown button",             kList, {{1674, 560, {5, 6}}, {1081, 300, {}}},               {5, 6}},
        {"colours round trip",          kList, {{1389, 94, {1, 2, 3, 4, 5, -6}}, {1644, 1417, {}}},  {1, 2, 3, 4, 5, -6}},
        {"selection [2, 0]",            kList, {{1572, 1147, {}}, {1137, 788, {0}}, {1137, 788, {1}}}, {2, 30, 10}, false, ThreeEntries},
        {"selected index 2 is refused", kList, {{1137, 788, {2}}},                                   {}, kError, ThreeEntries},
        {"selected index -1 is refused", kList, {{1137, 788, {-1}}},                                 {}, kError, ThreeEntries},
        {"selection clear, several",    kList, {{1660, 65, {}}, {1572, 1147, {}}, {762, 56, {30}}},  {0, 0}, false, ThreeEntries},
        {"selection clear, single",     kList, {{1660, 65, {}}, {1572, 1147, {}}},                   {1}},
        {"clear empties the list",      kList, {{802, 244, {}}, {1684, 272, {0}}, {1572, 1147, {}}}, {0, 0}},
        {"max selected",                kList, {{640, 889, {}}},                                     {3}, false, ThreeEntries},
        {"list ops on a graphic",       kGraphic, {{1572, 1147, {}}},                                {}, kError},
        {"list ops on a text input",    kTextInput, {{802, 244, {}}},                                {}, kError},
    };
    // clang-format on
    WidgetRunCases(cases);
}

// The raw flag bits of the entry at position i, which must exist; i is a position, not a value.
int32_t WidgetFlags(Component& c, size_t i) { return List(c).items[i].flags; }

// Value and kind of each queued event, flattened into pairs. The rows show the kinds: 0 for a
// deselection, 1 for a selection, 2 when the selection is full and 3 when the entry is disabled.
// Selecting value 1 while 0 is selected gives 0, 0, 1, 1: the old entry goes first.
std::vector<int32_t> Events(Component& c)
{
    std::vector<int32_t> out;
    for (const ListComponent::Event& e : List(c).events) {
        out.push_back(e.value);
        out.push_back(e.kind);
    }
    return out;
}

// Hiding an entry twice raises the hidden count once, and hiding keeps the selected bit. A new
// maximum keeps its low 8 bits: 257 acts as 1, while 256 becomes 0 and is ignored, so the limit
// stays 3. A single-selection list refuses to drop its only selected entry and queues no event for
// the attempt.
TEST(ComponentListEntryOps, EntriesNamedByValue)
{
    // clang-format off
    const std::vector<WidgetCase> cases = {
        {"value 1 is the second entry",   kList, {{1684, 272, {1}}, {1684, 272, {3}}, {1684, 272, {-1}}}, {1, 0, 0}, false,
         [](Component& c) {
             // Without a value index values are positions.
             ListComponent& list = List(c);
             list.Clear();
             for (int32_t v : { 0, 1, 2 })
                 (void)list.AddItem(String("e"), v);
         }},
        {"values by index",               kList, {{1684, 272, {20}}, {1684, 272, {1}}, {1684, 272, {2}}}, {1, 0, 0}, false, ThreeEntries},
        {"hidden once, counted once",     kList, {{1418, 159, {1, 0}}, {1418, 159, {1, 0}}, {1567, 32, {1}}}, {0}, false, nullptr,
         [](Component& c) -> std::vector<int32_t> { return {List(c).hiddenCount, WidgetFlags(c, 1)}; }, {1, 1}},
        {"shown stays uncounted",         kList, {{1418, 159, {1, 1}}, {1567, 32, {1}}}, {1}, false, nullptr,
         [](Component& c) -> std::vector<int32_t> { return {List(c).hiddenCount}; }, {0}},
        {"the first entry hidden",        kList, {{1418, 159, {0, 0}}, {1567, 32, {0}}}, {0}, false, nullptr,
         [](Component& c) -> std::vector<int32_t> { return {List(c).hiddenCount, WidgetFlags(c, 0)}; },
         {1, ListComponent::kItemSelected | ListComponent::kItemHidden}},
        {"shown again uncounts",          kList, {{1418, 159, {0, 0}}, {1418, 159, {0, 1}}}, {}, false, nullptr,
         [](Component& c) -> std::vector<int32_t> { return {List(c).hiddenCount, WidgetFlags(c, 0)}; }, {0, ListComponent::kItemSelected}},
        {"disabled",                      kList, {{612, 650, {1, 0}}, {1076, 257, {1}}, {1076, 257, {0}}}, {0, 1}},
        {"no entry changes nothing",      kList, {{1418, 159, {9, 0}}, {745, 615, {9, 1, 1}}}, {}, false, nullptr,
         [](Component& c) -> std::vector<int32_t> { return {List(c).hiddenCount, int32_t(List(c).events.Size())}; }, {0, 0}},
        {"single selection events in order", kList, {{745, 615, {1, 1, 1}}, {762, 56, {0}}, {762, 56, {1}}}, {0, 1}, false, nullptr,
         Events, {0, 0, 1, 1}},
        {"a deselect on a single list",   kList, {{745, 615, {0, 0, 1}}, {762, 56, {0}}}, {1}, false, nullptr, Events, {}},
        {"a full selection refuses",      kList, {{1192, 380, {2}}, {745, 615, {20, 1, 1}}}, {}, false, ThreeEntries,
         [](Component& c) { auto e = Events(c); auto s = Selection(c); e.insert(e.end(), s.begin(), s.end()); return e; },
         {20, 2, 2, 0}},
        {"a disabled entry refuses",      kList, {{612, 650, {20, 0}}, {745, 615, {20, 1, 1}}}, {}, false, ThreeEntries,
         Events, {20, 3}},
        {"deselect takes the last's place", kList, {{745, 615, {30, 0, 1}}}, {}, false, ThreeEntries,
         [](Component& c) { auto e = Events(c); auto s = Selection(c); e.insert(e.end(), s.begin(), s.end()); return e; },
         {30, 0, 0}},
        {"max 1 keeps the newest",        kList, {{1192, 380, {257}}}, {}, false,
         [](Component& c) {
             ListComponent& list = List(c);
             list.Clear();
             list.selectionLimit = 3;
             for (int32_t v = 0; v < 7; ++v)
                 (void)list.AddItem(String("e"), v);
             // Selected out of position order, with 6 last. Lowering the limit to 1 must leave
             // only 6 and clear the flags of 4 and 1, which reads as 6, 0 and the new limit 1.
             for (uint32_t i : {4u, 1u, 6u})
                 (void)list.SelectItem(i, true, false);
         },
         [](Component& c) { auto s = Selection(c); s.push_back(WidgetFlags(c, 4) | WidgetFlags(c, 1)); s.push_back(List(c).selectionLimit); return s; },
         {6, 0, 1}},
        {"max 1 selects the first entry", kList, {{1192, 380, {1}}}, {}, false,
         [](Component& c) { ThreeEntries(c); List(c).selected.Clear(); for (auto& item : List(c).items) item.flags = 0; },
         Selection, {0}},
        {"max 0 changes nothing",         kList, {{1192, 380, {256}}, {640, 889, {}}}, {3}, false, ThreeEntries},
        {"a dropdown keeps its maximum",  kList, {{1192, 380, {1}}, {640, 889, {}}}, {3}, false,
         [](Component& c) { ThreeEntries(c); List(c).dropDownEntryCount = 4; }},
        {"entry graphic by value",        kList, {{651, 963, {20, 99}}}, {}, false, ThreeEntries,
         [](Component& c) -> std::vector<int32_t> { return {List(c).icons[1].spriteId, List(c).icons[0].spriteId}; }, {99, -1}},
        {"entry ops on a button",         kButton, {{1684, 272, {0}}}, {}, kError},
        {"missing component",             kNoComponent, {{745, 615, {0, 1, 1}}}, {}, kError},
    };
    // clang-format on
    WidgetRunCases(cases);
}

// Runs one source on a fresh fixture; `prepare` changes the fixture first and `inspect` reads it.
template <typename Prepare, typename Inspect>
RunResult RunOne(const std::string& source, Prepare prepare, Inspect inspect)
{
    auto results = RunEach({ source }, [&](size_t, ComponentFixture& f) { prepare(f); },
                           [&](size_t, ComponentFixture& f) { inspect(f); });
    return results.empty() ? RunResult {} : results[0];
}

// 1523 names the list by id, while 95 uses the active one and takes a sprite as its second int.
// Both push 1 for an added entry; 1523 pushes 0 when the value is already there, as for the second
// 7.
TEST(ComponentListEntryOps, AddingEntriesByIdAndToTheActiveList)
{
    std::vector<int32_t> values;
    std::vector<int32_t> sprites;
    const RunResult r = RunOne(
        "PushString \"seven\"\n" + PushInts({ 7, Uid(kList) }) + Op(1523) +
            "PushString \"again\"\n" + PushInts({ 7, Uid(kList) }) + Op(1523) +
            "PushString \"one\"\n" + PushInts({ 1, Uid(kList) }) + Op(1523) + MakeActive(kList) +
            "PushString \"nine\"\n" + PushInts({ 9, 44 }) + Op(95) + "PushString \"five\"\n" + PushInts({ 5, -1 }) +
            Op(95) + "Return\n",
        [](ComponentFixture&) {},
        [&](ComponentFixture& f) {
            ListComponent& list = List(*f.At(kList));
            for (const auto& item : list.items)
                values.push_back(item.value);
            for (int32_t v : { 9, 5 }) {
                const int32_t index = list.IndexOfValue(v);
                // -2 stands for no icon slot at all and so differs from -1, the sprite pushed for
                // value 5. Icons are found by position, hence the lookup through IndexOfValue.
                sprites.push_back(index >= 0 && size_t(index) < list.icons.Size() ? list.icons[size_t(index)].spriteId
                                                                                   : -2);
            }
        });
    EXPECT_TRUE(r.finished);
    // 1 exists by position in the fixture's two-entry list; 7 is found by value once added.
    EXPECT_EQ(r.ints, (std::vector<int32_t> { 1, 0, 0, 1, 1 }));
    EXPECT_EQ(values, (std::vector<int32_t> { 0, 1, 7, 9, 5 }));
    EXPECT_EQ(sprites, (std::vector<int32_t> { 44, -1 }));
}

TEST(ComponentListEntryOps, AddingToSomethingElseIsAnErrorAfterThePops)
{
    const RunResult onButton = RunOne("PushString \"x\"\n" + PushInts({ 3, Uid(kButton) }) + Op(1523) + "Return\n",
                                      [](ComponentFixture&) {}, [](ComponentFixture&) {});
    EXPECT_TRUE(onButton.scriptError);
    // Nothing is made active first, so 95 has no list to add to. Unlike 473, it treats that as a
    // script error.
    const RunResult noActive = RunOne("PushString \"x\"\n" + PushInts({ 3, -1 }) + Op(95) + "Return\n",
                                      [](ComponentFixture&) {}, [](ComponentFixture&) {});
    EXPECT_TRUE(noActive.scriptError);
}

// Type 10 is read as a button and any other type as a check box, so only these two kinds of
// component may be passed.
float PressTimer(Component& c)
{
    return c.type == 10 ? static_cast<ButtonComponent&>(c).fade.pressTimer : static_cast<CheckboxComponent&>(c).fade.pressTimer;
}

// A press half-way through its fade.
void MidFade(Component& c)
{
    if (c.type == 10)
        static_cast<ButtonComponent&>(c).fade.pressTimer = 0.05f;
    else
        static_cast<CheckboxComponent&>(c).fade.pressTimer = 0.05f;
}

// Adding 0.5 before the truncating cast rounds to the nearest millisecond, so a float a hair under
// 200 still gives 200 and not 199.
std::vector<int32_t> FadeMs(Component& c) { return { int32_t(PressTimer(c) * 1000.0f + 0.5f) }; }

// Setting the state a component already has leaves a running fade at 50 ms, and a real change
// restarts it at 200. Text offsets and box size keep their low 8 bits: 260 becomes 4 and 300
// becomes 44. On a button mode 3 is an error while -4 is kept; on a check box even 3 passes
// without an error and the query answers 0.
TEST(ComponentButtonOps, StatesModesFlagsAndCheckBoxes)
{
    // clang-format off
    const std::vector<WidgetCase> cases = {
        {"same state keeps the fade",     kButton,   {{50, 779, {0}}, {1247, 1022, {}}},             {0}, false, MidFade, FadeMs, {50}},
        {"a new state restarts it",       kButton,   {{744, 1581, {1}}, {1292, 543, {}}},            {1}, false, MidFade, FadeMs, {200}},
        {"only 1 selects",                kButton,   {{50, 779, {2}}, {1247, 1022, {}}},             {0}},
        {"check box same state",          kCheckbox, {{1149, 1643, {0}}, {996, 1552, {}}},           {0}, false, MidFade, FadeMs, {50}},
        {"check box new state",           kCheckbox, {{1149, 1643, {1}}, {996, 1552, {}}},           {1}, false, MidFade, FadeMs, {200}},
        {"mode 2 stored",                 kButton,   {{907, 865, {2}}, {532, 279, {}}},              {2}},
        {"negative mode stored",          kButton,   {{907, 865, {-4}}, {532, 279, {}}},             {-4}},
        {"mode 3 refused",                kButton,   {{907, 865, {3}}},                              {}, kError},
        {"mode on a check box",           kCheckbox, {{907, 865, {3}}, {532, 279, {}}},              {0}},
        {"flags",                         kButton,   {{712, 1634, {1, 2}}, {381, 423, {}}},          {1, 0}},
        {"text offsets in order",         kButton,   {{696, 479, {1, 2, 3, 260}}, {1577, 627, {}}},  {1, 2, 3, 4}},
        {"alignment -1 stored",           kCheckbox, {{1768, 1318, {-1}}, {662, 1059, {}}},          {-1}},
        {"alignment 3 refused",           kCheckbox, {{1768, 1318, {3}}},                            {}, kError},
        {"alignment -2 refused",          kCheckbox, {{1768, 1318, {-2}}},                           {}, kError},
        {"box size keeps 8 bits",         kCheckbox, {{1206, 1540, {300}}, {1343, 1700, {}}},        {44}},
        {"toggled on a check box",        kCheckbox, {{1247, 1022, {}}},                             {}, kError},
        {"checked on a button",           kButton,   {{1149, 1643, {1}}},                            {}, kError},
    };
    // clang-format on
    WidgetRunCases(cases);
}

// A key record whose slot values are all distinct, so a change to the wrong slot shows.
void WithKeys(Component& c)
{
    c.keyTriggers = std::make_unique<KeyTriggerTable>();
    // Slot s gets 100 + s, 200 + s and 300 + s, so index 10 holds 110, 210 and 310. Index 10 is
    // the target slot, after the ten that scripts number 1 to 10.
    for (int slot = 0; slot < KeyTriggerTable::kSlotCount; ++slot) {
        c.keyTriggers->interval[slot] = 100 + slot;
        c.keyTriggers->extraDelay[slot] = 200 + slot;
        c.keyTriggers->nextFire[slot] = 300 + slot;
    }
}

// Three ints per slot in slot order, so index 2 sits at places 6 to 8. Empty when there is no
// record.
std::vector<int32_t> SlotValues(Component& c)
{
    std::vector<int32_t> out;
    if (c.keyTriggers == nullptr)
        return out;
    for (int slot = 0; slot < KeyTriggerTable::kSlotCount; ++slot) {
        out.push_back(c.keyTriggers->interval[slot]);
        out.push_back(c.keyTriggers->extraDelay[slot]);
        out.push_back(c.keyTriggers->nextFire[slot]);
    }
    return out;
}

// Builds what SlotValues returns for a WithKeys record with one slot changed; slot is zero-based.
// -9 keeps the preset value, so it cannot itself be expected. SlotValuesWith(2, 30, 5, -9) has 30,
// 5, 302 for that slot and the preset values for the others.
std::vector<int32_t> SlotValuesWith(int slot, int32_t a, int32_t b, int32_t timer)
{
    std::vector<int32_t> out;
    for (int s = 0; s < KeyTriggerTable::kSlotCount; ++s) {
        out.push_back(s == slot && a != -9 ? a : 100 + s);
        out.push_back(s == slot && b != -9 ? b : 200 + s);
        out.push_back(s == slot && timer != -9 ? timer : 300 + s);
    }
    return out;
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Scripts count slots from 1 and the record from 0, so slot 3 changes index 2. The target slot has
// operations of its own that take no slot number and reach index 10; slot 11 is refused, so it
// cannot be reached by number. None of these operations creates a missing record: without one they
// are script errors.
TEST(ComponentKeySlotOps, ValuesAndTimersOfOneSlot)
{
    // clang-format off
    const std::vector<WidgetCase> cases = {
        {"slot 3 values",         kButton, {{1382, 164, {3, 30, 5}}},  {}, false, WithKeys, SlotValues, SlotValuesWith(2, 30, 5, -9)},
        {"slot 1 values",         kButton, {{1382, 164, {1, 7, 8}}},   {}, false, WithKeys, SlotValues, SlotValuesWith(0, 7, 8, -9)},
        {"slot 10 values",        kButton, {{1382, 164, {10, 7, 8}}},  {}, false, WithKeys, SlotValues, SlotValuesWith(9, 7, 8, -9)},
        {"slot 1 timer",          kButton, {{27, 294, {1}}},           {}, false, WithKeys, SlotValues, SlotValuesWith(0, -9, -9, kMax)},
        {"slot 10 timer",         kButton, {{27, 294, {10}}},          {}, false, WithKeys, SlotValues, SlotValuesWith(9, -9, -9, kMax)},
        {"target slot timer",     kButton, {{34, 1548, {}}},           {}, false, WithKeys, SlotValues, SlotValuesWith(10, -9, -9, kMax)},
        {"target slot values",    kButton, {{900, 1090, {7, 8}}},      {}, false, WithKeys, SlotValues, SlotValuesWith(10, 7, 8, -9)},
        {"slot 0 refused",        kButton, {{27, 294, {0}}},           {}, kError, WithKeys},
        {"slot 11 refused",       kButton, {{1382, 164, {11, 1, 1}}},  {}, kError, WithKeys},
        {"no key record, timer",  kButton, {{27, 294, {1}}},           {}, kError},
        {"no key record, values", kButton, {{1382, 164, {1, 1, 1}}},   {}, kError},
        {"no key record, target", kButton, {{34, 1548, {}}},           {}, kError},
        {"no record, target values", kButton, {{900, 1090, {1, 1}}},   {}, kError},
    };
    // clang-format on
    WidgetRunCases(cases);
}

// Code and modifier pairs of one zero-based slot, then the record's trigger flag. -100 alone means
// there is no record, which differs from an empty slot, where only the flag is returned.
std::vector<int32_t> KeysOf(Component& c, int slot)
{
    std::vector<int32_t> out;
    if (c.keyTriggers == nullptr)
        return { -100 };
    for (size_t i = 0; i < c.keyTriggers->keyCodes[slot].Size(); ++i) {
        out.push_back(c.keyTriggers->keyCodes[slot][i]);
        out.push_back(c.keyTriggers->modifierMasks[slot][i]);
    }
    out.push_back(c.keyTriggers->hasTriggers);
    return out;
}

// Index 2 is slot 3 as scripts count it, and index 10 is the target slot. -1 means no character;
// the flag falls back to 0 once both are cleared.
std::vector<int32_t> Characters(Component& c)
{
    if (c.keyTriggers == nullptr)
        return { -100 };
    return { c.keyTriggers->character[2], c.keyTriggers->character[10], c.keyTriggers->hasCharacters };
}

// Key and value pairs in ascending key order, whatever order they were set in: 9 then 3 reads back
// as 3, 30, 9, 90. Only keys 0 to 15 are looked up, so tests must stay in that range.
std::vector<int32_t> Params(Component& c)
{
    std::vector<int32_t> out;
    if (c.Parameters() == nullptr)
        return { -100 };
    for (int32_t key = 0; key < 16; ++key) {
        if (const ComponentParameters::Value* v = c.Parameters()->Find(key)) {
            out.push_back(key);
            // A text is shown by its length, so xy under key 2 reads as 2, 2.
            out.push_back(v->isText ? int32_t(v->text.Length()) : v->number);
        }
    }
    return out;
}

// Keys and characters create the record when needed, unlike the values and timers above, but
// character 0 or -1 or a parameter at its default creates nothing. Option id 3 grows the list to
// three with -1 in the unset places; slots 11 and 0 are ignored without an error. In the last row
// no operation fails on a missing component, and the empty int stack shows that their operands
// were still popped.
TEST(ComponentKeySlotOps, KeysCharactersParametersAndOptionIds)
{
    // clang-format off
    const std::vector<WidgetCase> cases = {
        {"target slot key",            kButton, {{1537, 1061, {65, 4}}}, {}, false, nullptr,
         [](Component& c) { return KeysOf(c, 10); }, {65, 4, 1}},
        {"character 0 creates nothing", kButton, {{1319, 916, {0}}, {1165, 979, {3, -1}}}, {}, false, nullptr, Characters, {-100}},
        {"character 5 creates the record", kButton, {{1165, 979, {3, 5}}}, {}, false, nullptr, Characters, {5, -1, 1}},
        {"characters cleared again",   kButton, {{1165, 979, {3, 5}}, {1319, 916, {6}}, {1165, 979, {3, -1}}, {1319, 916, {-1}}}, {},
         false, nullptr, Characters, {-1, -1, 0}},
        {"character slot 11 refused",  kButton, {{1165, 979, {11, 5}}}, {}, kError},
        {"params held by key",         kButton, {{815, 1693, {9, 90}}, {171, 1693, {3, 30}}}, {}, false, nullptr, Params, {3, 30, 9, 90}},
        {"param at its default removed", kButton, {{815, 1693, {9, 90}}, {815, 1693, {3, 30}}, {171, 1693, {9, 0}}}, {}, false,
         nullptr, Params, {3, 30}},
        {"default param creates nothing", kButton, {{815, 1693, {9, 0}}}, {}, false, nullptr, Params, {-100}},
        {"option id 3",                kButton, {{1750, 145, {3, 42}}, {1750, 145, {11, 1}}, {1750, 145, {0, 1}}}, {}, false, nullptr,
         [](Component& c) { std::vector<int32_t> out; for (int32_t id : c.optionIds) out.push_back(id); return out; }, {-1, -1, 42}},
        {"no component, no error",     kNoComponent, {{815, 1693, {9, 90}}, {1750, 145, {3, 42}}, {1537, 1061, {65, 4}}, {540, 1249, {}}}, {}},
    };
    // clang-format on
    WidgetRunCases(cases);
}

TEST(ComponentKeySlotOps, TextParametersAreDroppedAtTheEmptyDefault)
{
    std::vector<int32_t> params;
    const RunResult r = RunOne(MakeActive(kButton) + "PushString \"abc\"\n" + PushInts({ 4 }) + Op(931) +
                                   "PushString \"xy\"\n" + PushInts({ 2 }) + Op(931) + "PushString \"\"\n" +
                                   PushInts({ 4 }) + Op(931) + "Return\n",
                               [](ComponentFixture&) {}, [&](ComponentFixture& f) { params = Params(*f.At(kButton)); });
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(params, (std::vector<int32_t> { 2, 2 }));
}

// 473 takes a slot and five code and modifier pairs. The first negative code ends the list, so
// with -1 third only 13 and 27 count, and the 50 and 51 behind it are ignored. Keys are stored
// from the last pair back to the first, which gives 27, 1, 13, 0 and then the flag 1.
TEST(ComponentKeySlotOps, KeysFromLeadingPairsLastFirst)
{
    struct PairCase {
        const char* name;
        std::vector<int32_t> pushed;
        std::vector<int32_t> keys;
        bool error;
    };
    // clang-format off
    const std::vector<PairCase> cases = {
        {"two leading pairs",   {1, 13, 0, 27, 1, -1, 0, 50, 2, 51, 0}, {27, 1, 13, 0, 1}, false},
        {"all five",            {2, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5},      {5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 1}, false},
        {"slot 0 refused",      {0, 13, 0, 27, 1, -1, 0, 50, 2, 51, 0}, {}, true},
        {"slot 11 refused",     {11, 13, 0, 27, 1, -1, 0, 50, 2, 51, 0}, {}, true},
    };
    // clang-format on
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> keys;
        const int slot = c.pushed[0] - 1;
        const RunResult r = RunOne(MakeActive(kButton) + PushInts(c.pushed) + Op(473) + "Return\n",
                                   [](ComponentFixture&) {},
                                   [&](ComponentFixture& f) {
                                       // Keeps the refused slots away from KeysOf: slot 0 would
                                       // give index -1, and 11 would give 10, the target slot.
                                       if (slot >= 0 && slot < 10)
                                           keys = KeysOf(*f.At(kButton), slot);
                                   });
        EXPECT_EQ(r.scriptError, c.error);
        if (!c.error) {
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(keys, c.keys);
        }
    }

    // A negative first key clears the slot; with no other keys the record says it has none.
    std::vector<int32_t> cleared;
    const RunResult r = RunOne(MakeActive(kButton) + PushInts({ 4, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) + Op(473) +
                                   PushInts({ 4, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) + Op(473) + "Return\n",
                               [](ComponentFixture&) {}, [&](ComponentFixture& f) { cleared = KeysOf(*f.At(kButton), 3); });
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(cleared, (std::vector<int32_t> { 0 }));

    // Without an active component the operands are consumed and nothing else happens.
    const RunResult empty = RunOne(PushInts({ 99, 4, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) + Op(473) + "Return\n",
                                   [](ComponentFixture&) {}, [](ComponentFixture&) {});
    EXPECT_TRUE(empty.finished);
    // 99 was pushed below the eleven operands; finding it alone shows that exactly eleven were
    // popped.
    EXPECT_EQ(empty.ints, (std::vector<int32_t> { 99 }));
}

// 569 takes slot, code, modifier and component id; slot 2 is index 1. A missing component is a
// script error here, whereas 1537 and 1061 let it pass.
TEST(ComponentKeySlotOps, OneKeyByComponentId)
{
    std::vector<int32_t> keys;
    const RunResult r = RunOne(PushInts({ 2, 40, 3, Uid(kCheckbox) }) + Op(569) + "Return\n", [](ComponentFixture&) {},
                               [&](ComponentFixture& f) { keys = KeysOf(*f.At(kCheckbox), 1); });
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(keys, (std::vector<int32_t> { 40, 3, 1 }));
    const RunResult missing = RunOne(PushInts({ 2, 40, 3, Uid(kNoComponent) }) + Op(569) + "Return\n",
                                     [](ComponentFixture&) {}, [](ComponentFixture&) {});
    EXPECT_TRUE(missing.scriptError);
    const RunResult badSlot = RunOne(PushInts({ 11, 40, 3, Uid(kCheckbox) }) + Op(569) + "Return\n",
                                     [](ComponentFixture&) {}, [](ComponentFixture&) {});
    EXPECT_TRUE(badSlot.scriptError);
}

// Runs the layout-hook firing from a run whose hook event value is `eventValue`.
const ScriptStatus* FireFrom(ScriptHarness& harness, int32_t eventValue)
{
    ScriptRef script;
    if (harness.cache.Get(0, script) != ArchiveStatus::Ready)
        return nullptr;
    harness.state = harness.runner.AcquireState(script);
    if (harness.state == nullptr)
        return nullptr;
    harness.started = true;
    harness.reportsBefore = harness.reporter.texts.size();
    // Must come between acquiring the state and interpreting it, because the firing operations
    // depend on the value during the run.
    harness.state->hookEventValue = eventValue;
    return harness.runner.Interpret(*harness.state, ScriptRunner::kDefaultLimit);
}

// The script fires the active button and then the check box by id. A queued request carries the
// event value plus one, so a run at 9 queues 10, and a run at 10 may not fire any more. That
// bounds how deep layout hooks can set each other off.
TEST(ComponentLayoutHookOps, FiringQueuesWithTheNextEventValueUpToTen)
{
    ScriptHarness harness;
    ASSERT_TRUE(harness.Add(0, MakeActive(kButton) + Op(540) + PushInts({ Uid(kCheckbox) }) + Op(1249) + "Return\n"));
    ComponentFixture fixture;
    HookRequestList queue;
    harness.runner.SetInterfaceStore(fixture.store.get());
    harness.runner.SetLayoutHookQueue(&queue);
    ComponentHook hook;
    hook.scriptId = 77;
    fixture.At(kButton)->MutableHooks().Set(43, hook);

    // The check box has no layout hook: only the button's is queued, one level deeper.
    const ScriptStatus* status = FireFrom(harness, 9);
    EXPECT_TRUE(harness.Finished(status));
    ASSERT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.Requests()[0].scriptId, 77);
    EXPECT_EQ(queue.Requests()[0].runValue, 10);
    EXPECT_EQ(queue.Requests()[0].eventKey, EventKeyOf(*fixture.At(kButton)));

    // The queued run may not fire again.
    status = FireFrom(harness, 10);
    EXPECT_TRUE(harness.Failed(status, ScriptStatusCode::ScriptError));
    EXPECT_EQ(queue.Size(), 1u);
    // The fixture is declared after the harness and so destroyed before it; the runner must not be
    // left with a pointer to the store.
    harness.runner.SetInterfaceStore(nullptr);
}

} // namespace
} // namespace hvn
