/*
 * Checks component getters and setters in two script forms, on the active component and by
 * component id, and expects the same outcome from both. Each PropertyCase names a component, the
 * steps and the result; PropertyRunCases turns it into two sources, runs them through RunEach on
 * fresh fixtures and compares the int stacks. Where a field can't be read by script, a small
 * reader function fetches it from the component after the run. One further test uses the by-id
 * form alone to see which setters reset a graphic's cached atlas key.
 */
#include "script/components/ComponentOpTestSupport.h"
#include "ui/BasicComponents.h"
#include "ui/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// One operation in both forms, with the operands pushed before it (deepest first; the by-id form
// pushes the component id after them).
struct PropertyStep {
    int32_t active;
    int32_t byId;
    // Where an operation takes a slot, the slot comes last: {1, 2, 14, 0} pushes the layout values
    // 1, 2 and 14, then slot 0.
    std::vector<int32_t> operands;
};

// A component, the steps run on it, what the int stack holds afterwards and, optionally, a field
// of the component that has no getter.
struct PropertyCase {
    const char* name;
    int32_t index;
    std::vector<PropertyStep> steps;
    // Bottom first, over all steps. Getters add their answers and setters add nothing, so an empty
    // list also checks that no operand is left over.
    std::vector<int32_t> ints;
    // Null skips the field check, and fieldValue then has no effect.
    int32_t (*field)(Component&) = nullptr;
    int32_t fieldValue = 0;
};

std::string ActiveSource(const PropertyCase& c)
{
    // Set once ahead of the steps, because the component stays active from one operation to the
    // next within a run.
    std::string source = MakeActive(c.index);
    for (const PropertyStep& step : c.steps)
        source += PushInts(step.operands) + Op(step.active);
    return source + "Return\n";
}

std::string ByIdSource(const PropertyCase& c)
{
    std::string source;
    // The id is pushed again for each step, since a finished by-id operation takes it off the
    // stack. For the layout setter on the text, the stack reads 1, 2, 14, 0, 196610 with the id on
    // top.
    for (const PropertyStep& step : c.steps)
        source += PushInts(step.operands) + PushInts({ Uid(c.index) }) + Op(step.byId);
    return source + "Return\n";
}

// Runs every case in both forms: each form must finish with the case's stack and field value.
void PropertyRunCases(const std::vector<PropertyCase>& cases)
{
    // Case k becomes sources 2k (active) and 2k + 1 (by id), so index 5 is case 2 by id. The
    // inspect callback and the final loop both divide by 2 and depend on this order.
    std::vector<std::string> sources;
    for (const PropertyCase& c : cases) {
        sources.push_back(ActiveSource(c));
        sources.push_back(ByIdSource(c));
    }
    // Filled during the run, because each fixture and its components are gone when RunEach
    // returns.
    std::vector<int32_t> fields(sources.size(), 0);
    auto results = RunEach(
        sources,
        [](size_t, ComponentFixture& fixture) {
            // The button's geometry as a layout pass would leave it.
            Component* button = fixture.At(kButton);
            // Four different values, so a getter that reads the wrong field is noticed.
            button->computedX = 11;
            button->computedY = 12;
            button->computedWidth = 13;
            button->computedHeight = 14;
        },
        [&](size_t i, ComponentFixture& fixture) {
            const PropertyCase& c = cases[i / 2];
            // The lookup gives null for an index without a component, and the reader takes a
            // reference, so the pointer is checked before the call.
            Component* component = fixture.At(c.index);
            if (c.field != nullptr && component != nullptr)
                fields[i] = c.field(*component);
        });
    // A fatal assertion needs a void function, and it leaves this helper, not the calling test. It
    // also guards the indexing below when assembly failed and the results are empty.
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const PropertyCase& c = cases[i / 2];
        SCOPED_TRACE(std::string(c.name) + (i % 2 == 0 ? " (active)" : " (by id)"));
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, c.ints);
        if (c.field != nullptr) {
            EXPECT_EQ(fields[i], c.fieldValue);
        }
    }
}

// Slot 0 is the one that finds a text here. Slot 1, a rectangle or a missing component reads as
// -1, or as 0, 0, 0 for the layout, and setters aimed there add nothing to the stack. Byte-sized
// values wrap: opacity 300 reads back as 300 - 256 = 44, and 257 lines as 1. The two shadow
// setters treat 2 differently: the one with a slot turns the shadow on, the one without leaves it
// at 0.
TEST(ComponentTextOps, GettersAndSettersOfEveryTextType)
{
    // clang-format off
    const std::vector<PropertyCase> cases = {
        {"shadow of a text",              kText,      {{214, 153, {0}}},                              {1}},
        {"slot 1 finds no text",          kText,      {{214, 153, {1}}},                              {-1}},
        {"layout",                        kText,      {{495, 1207, {0}}},                             {1, 2, 12}},
        {"layout of slot 1",              kText,      {{495, 1207, {1}}},                             {0, 0, 0}},
        {"layout set in operand order",   kText,      {{216, 893, {1, 2, 14, 0}}, {495, 1207, {0}}},  {1, 2, 14}},
        {"layout set without slot",       kButton,    {{904, 443, {3, 1, 200}}, {495, 1207, {0}}},    {3, 1, 200}},
        {"opacity from the file",         kText,      {{1197, 456, {0}}},                             {239}},
        {"opacity keeps the low byte",    kText,      {{940, 1180, {300, 0}}, {1197, 456, {0}}},      {44}},
        {"colour",                        kButton,    {{1224, 867, {0}}},                             {0x00ff00}},
        {"colour keeps 32 bits",          kCheckbox,  {{661, 260, {-2, 0}}, {1224, 867, {0}}},        {-2}},
        {"max lines",                     kTextInput, {{1476, 1243, {0}}},                            {1}},
        {"max lines with slot",           kText,      {{1479, 1120, {257, 0}}, {1476, 1243, {0}}},    {1}},
        {"max lines without slot",        kList,      {{1245, 777, {258}}, {1476, 1243, {0}}},        {2}},
        {"font with slot",                kText,      {{559, 66, {0}}},                               {495}},
        {"font set",                      kText,      {{1415, 659, {77, 0}}, {1718, 431, {}}},        {77}},
        {"font of a list",                kList,      {{1718, 431, {}}},                              {15}},
        {"second font getter",            kCheckbox,  {{284, 1602, {}}},                              {13}},
        {"text flag",                     kText,      {{1177, 614, {0}}},                             {1}},
        {"text flag is non-zero",         kButton,    {{146, 1541, {5, 0}}, {1177, 614, {0}}},        {1}},
        {"shadow with slot, non-zero",    kButton,    {{508, 782, {2, 0}}, {214, 153, {0}}},          {1}},
        {"shadow without slot, only 1",   kText,      {{1682, 1492, {2}}, {214, 153, {0}}},           {0}},
        {"shadow without slot set",       kButton,    {{1682, 1492, {1}}, {214, 153, {0}}},           {1}},
        {"a slot setter on slot 1",       kText,      {{1415, 659, {77, 1}}, {559, 66, {0}}},         {495}},
        {"a rectangle has no text",       kRectangle, {{1415, 659, {77, 0}}, {559, 66, {0}}, {1718, 431, {}}}, {-1, -1}},
        {"no text on a graphic",          kGraphic,   {{495, 1207, {0}}, {1476, 1243, {0}}},          {0, 0, 0, -1}},
        {"no component",                  kNoComponent, {{216, 893, {1, 2, 3, 0}}, {1197, 456, {0}}, {284, 1602, {}}}, {-1, -1}},
        {"past the interface's end",      kPastTheEnd, {{1177, 614, {0}}},                            {-1}},
    };
    // clang-format on
    PropertyRunCases(cases);
}

// The cast is unchecked, so use this on a graphic component alone. The key is narrowed to fit the
// table's int; -1 comes through unchanged.
int32_t AtlasKey(Component& c) { return int32_t(static_cast<GraphicComponent&>(c).graphic.cachedAtlasKey); }

// A graphic or button answers in slot 0 and the list in slots 1 to 3; the list's slots 0 and 4
// give -1. Rotation keeps 16 unsigned bits: 65537 reads as 1, 65536 as 0 and 65535 as itself.
// Tiled 2 counts as off in the own form but as on through a slot. In the orientation case {7, 0,
// 0}, 7 turns the first flag on, the next 0 turns the second off and the last 0 is the slot, so 0,
// 1 from the record becomes 1, 0.
TEST(ComponentGraphicOps, GettersAndSettersOfOwnImagesAndSlots)
{
    // clang-format off
    const std::vector<PropertyCase> cases = {
        {"sprite of a graphic",           kGraphic,   {{235, 1101, {}}},                              {1234}},
        {"sprite of a button",            kButton,    {{235, 1101, {}}},                              {61}},
        {"sprite of a check box",         kCheckbox,  {{235, 1101, {}}},                              {62}},
        {"sprite of a text input",        kTextInput, {{235, 1101, {}}},                              {63}},
        {"no own image on a list",        kList,      {{235, 1101, {}}, {1580, 749, {}}},             {-1, 0}},
        {"rotation",                      kGraphic,   {{1580, 749, {}}},                              {16384}},
        {"rotation of nothing",           kNoComponent, {{1580, 749, {}}, {1525, 51, {0}}},           {0, -1}},
        {"rotation keeps 16 bits",        kGraphic,   {{860, 587, {65537}}, {1580, 749, {}}},         {1}},
        {"slot 2 on a graphic",           kGraphic,   {{870, 1542, {2}}},                             {-1}},
        {"slot 0 on a list",              kList,      {{870, 1542, {0}}},                             {-1}},
        {"the list's three images",       kList,      {{870, 1542, {1}}, {870, 1542, {2}}, {870, 1542, {3}}}, {71, 72, 73}},
        {"slot 4 on a list",              kList,      {{870, 1542, {4}}},                             {-1}},
        {"rotation 65536",                kList,      {{913, 460, {65536, 1}}, {1525, 51, {1}}},      {0}},
        {"rotation 65535",                kGraphic,   {{913, 460, {65535, 0}}, {1525, 51, {0}}},      {65535}},
        {"edges from the file",           kGraphic,   {{129, 909, {0}}},                              {1, 2, 3, 4}},
        {"edges of the header",           kList,      {{129, 909, {2}}},                              {9, 9, 9, 9}},
        {"edges set in order",            kButton,    {{571, 209, {1, 2, 3, 4, 0}}, {129, 909, {0}}}, {1, 2, 3, 4}},
        {"edges of nothing",              kText,      {{571, 209, {1, 2, 3, 4, 0}}, {129, 909, {0}}}, {0, 0, 0, 0}},
        {"tiled from the file",           kGraphic,   {{1756, 363, {0}}},                             {1}},
        {"tiled 2 through the own form",  kGraphic,   {{74, 981, {2}}, {1756, 363, {0}}},             {0}},
        {"tiled 2 through a slot",        kButton,    {{735, 959, {2, 0}}, {1756, 363, {0}}},         {1}},
        {"shadow colour",                 kList,      {{1218, 1298, {3}}},                            {4}},
        {"shadow colour set",             kGraphic,   {{554, 1226, {0x10203}}, {1218, 1298, {0}}},    {0x10203}},
        {"outline",                       kGraphic,   {{1723, 1050, {0}}},                            {2}},
        {"outline keeps the low byte",    kGraphic,   {{862, 908, {257}}, {1723, 1050, {0}}},         {1}},
        {"outline through a slot",        kList,      {{967, 851, {3, 2}}, {1723, 1050, {2}}},        {3}},
        {"bit 4",                         kGraphic,   {{1133, 1654, {0}}},                            {1}},
        {"bit 4 cleared",                 kGraphic,   {{1213, 125, {0, 0}}, {1133, 1654, {0}}},       {0}},
        {"opacity",                       kGraphic,   {{513, 1439, {0}}},                             {191}},
        {"opacity set",                   kList,      {{484, 786, {300, 3}}, {513, 1439, {3}}},       {44}},
        {"colour",                        kGraphic,   {{734, 1587, {0}}},                             {0xa0b0c0}},
        {"colour set",                    kButton,    {{224, 887, {-5, 0}}, {734, 1587, {0}}},        {-5}},
        {"orientation from the file",     kGraphic,   {{466, 170, {0}}},                              {0, 1}},
        {"orientation set",               kGraphic,   {{1379, 808, {7, 0, 0}}, {466, 170, {0}}},      {1, 0}},
        {"orientation of nothing",        kModel,     {{466, 170, {0}}},                              {0, 0}},
        {"orientation 2 only on 1",       kGraphic,   {{1771, 1152, {2}}, {716, 985, {1}}, {466, 170, {0}}}, {0, 1}},
        {"key bit needs 1",               kGraphic,   {{1366, 44, {2}}},                              {}, AtlasKey, -1},
    };
    // clang-format on
    PropertyRunCases(cases);
}

// The outline, the shadow colour and flag bit 3 enter the atlas key: setting them makes the next
// draw look the image up again, even with an unchanged value; other fields keep the key.
TEST(ComponentGraphicOps, KeyFieldsResetTheAtlasKey)
{
    // The key is -1 where the setter must reset it and 99 where the value planted before the run
    // must survive.
    struct KeyCase {
        const char* name;
        std::string source;
        int64_t key;
    };
    const std::string id = PushInts({ Uid(kGraphic) });
    // The first case writes 2, the outline this graphic already has, so the reset can't depend on
    // a changed value. In the slot forms the last number is the slot: { 2, 0 } is outline 2 in
    // slot 0.
    const std::vector<KeyCase> cases = {
        { "outline, same value", PushInts({ 2 }) + id + Op(908), -1 },
        { "slot outline", PushInts({ 2, 0 }) + id + Op(851), -1 },
        { "shadow colour", PushInts({ 0x102030 }) + id + Op(1226), -1 },
        { "slot shadow colour", PushInts({ 0, 0 }) + id + Op(449), -1 },
        { "key bit", PushInts({ 1 }) + id + Op(44), -1 },
        { "rotation", PushInts({ 5 }) + id + Op(587), 99 },
        { "tiled", PushInts({ 1 }) + id + Op(981), 99 },
        { "colour", PushInts({ 1, 0 }) + id + Op(887), 99 },
    };
    std::vector<std::string> sources;
    for (const KeyCase& c : cases)
        sources.push_back(c.source + "Return\n");
    // Starts at 0, which no case expects, so a key that was never read back can't pass.
    std::vector<int64_t> keys(cases.size(), 0);
    // The 99 has to be planted before the run, as a reset could not be told from a key that was -1
    // all along.
    auto results = RunEach(
        sources,
        [](size_t, ComponentFixture& f) { static_cast<GraphicComponent*>(f.At(kGraphic))->graphic.cachedAtlasKey = 99; },
        [&](size_t i, ComponentFixture& f) { keys[i] = static_cast<GraphicComponent*>(f.At(kGraphic))->graphic.cachedAtlasKey; });
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(keys[i], cases[i].key);
    }
}

// The case writes 7, removes 2 and adds 8: (7 & ~2) | 8 = 13.
int32_t ScrollAxes(Component& c) { return c.scrollAxes; }
// Here the steps are 3, remove 1, add 4: (3 & ~1) | 4 = 6.
int32_t GestureAxes(Component& c) { return c.gestureAxes; }
// The cases expect 3 to be stored, while 4 and -1 leave the value of the step before.
int32_t DragRenderMode(Component& c) { return c.dragRenderMode; }
// Holds the reverse of the transparency that scripts see: 200 is stored as 255 - 200 = 55. 300
// first wraps to 44 and is stored as 211.
int32_t Alpha(Component& c) { return c.alpha; }
// Packs two fields into one int so that a case can check both: 3 << 16 | 9 = 196617. This holds
// while the cursor fits in the low 16 bits.
int32_t TargetPair(Component& c) { return c.targetModeValue << 16 | c.targetModeCursor; }
int32_t HoverCursor(Component& c) { return c.hoverCursor; }
// The width setter is also tried on a rectangle, so the type is checked before the cast; -1 marks
// a component that isn't a line.
int32_t LineWidth(Component& c) { return c.type == 9 ? static_cast<LineComponent&>(c).lineWidth : -1; }
// The same guard for type 3. The cases expect 1 to switch the fill on and 2 to leave it 0.
int32_t Filled(Component& c) { return c.type == 3 ? static_cast<RectangleComponent&>(c).filled : -1; }
// Has no type check, so use it on a line alone. One case runs the fill setter on a line and
// expects this flag to stay 0.
int32_t Mirrored(Component& c) { return static_cast<LineComponent&>(c).mirrored ? 1 : 0; }
// One bit per flag from bit 0 up. The case passes 1, 2 and 1, and the 2 doesn't count as on, which
// gives 1 | 0 | 4 = 5.
int32_t PropertyFlags(Component& c) { return c.windowMargin | c.opaque << 1 | c.flag2 << 2; }
int32_t DragBytes(Component& c)
{
    // One byte per field, lowest first. 258 is stored as 2 and 261 as 5, so the case expects the
    // bytes 2, 3, 4, 5. The top field must stay below 128 for the result to fit a positive int.
    return c.dragDeadZone | c.dragDelay << 8 | c.scrollThresholdX << 16 | c.scrollThresholdY << 24;
}
// The same packing for three fields: 150 | 6 << 8 | 20 << 16 = 1312406.
int32_t DragMomentum(Component& c) { return c.scrollDecay | c.scrollStopExponent << 8 | c.gestureStep << 16; }
// Kept as a signed 16-bit value: the low half of 0x1fffe is 0xfffe, which reads as -2.
int32_t OptionCursor(Component& c) { return c.targetOptionCursor; }

// Steps of one case share a fixture and a stack, so the geometry case leaves four answers in a
// row, and the ignored display modes depend on the valid one written just before. The case for
// transparency 200 checks both sides, 200 through the getter and 55 in the field. The last case
// has four steps but three ints, since setter 392 pushes nothing: -1 for the width, then 0 and 0.
TEST(ComponentCommonOps, GeometryAppearanceDragAndItems)
{
    // clang-format off
    const std::vector<PropertyCase> cases = {
        {"laid-out geometry",             kButton,    {{1327, 327, {}}, {1565, 348, {}}, {77, 1027, {}}, {239, 616, {}}}, {11, 12, 13, 14}},
        {"colour",                        kRectangle, {{1317, 1278, {}}},                             {0x123456}},
        {"transparency from the file",    kRectangle, {{1141, 1489, {}}},                             {64}},
        {"transparency 200",              kRectangle, {{1160, 392, {200}}, {1141, 1489, {}}},         {200}, Alpha, 55},
        {"transparency 300 wraps",        kText,      {{1160, 392, {300}}, {1141, 1489, {}}},         {44}, Alpha, 211},
        {"flags need 1",                  kPanel,     {{306, 1709, {1}}, {1703, 1600, {2}}, {797, 1591, {1}}}, {}, PropertyFlags, 5},
        {"hover cursor keeps 16 bits",    kContainer, {{111, 1103, {0x10009}}},                       {}, HoverCursor, 9},
        {"target value and cursor",       kGraphic,   {{807, 1106, {3, 0x10009}}},                    {}, TargetPair, 3 << 16 | 9},
        {"option cursor",                 kGraphic,   {{1031, 766, {0x1fffe}}},                       {}, OptionCursor, -2},
        {"enabled button",                kButton,    {{574, 920, {}}},                               {1}},
        {"disabling a check box",         kCheckbox,  {{173, 1193, {2}}, {574, 920, {}}},             {0}},
        {"enabling a text",               kText,      {{173, 1193, {1}}, {574, 920, {}}},             {1}},
        {"skin id",                       kContainer, {{755, 252, {}}},                               {5}},
        {"skin id set",                   kRectangle, {{219, 1603, {12}}, {755, 252, {}}},            {12}},
        {"no item on a container",        kContainer, {{1056, 1286, {}}, {1205, 528, {}}},            {-1, 0}},
        {"drag bytes keep the low byte",  kButton,    {{317, 578, {258}}, {1446, 156, {3}}, {546, 442, {4}}, {978, 57, {261}}}, {}, DragBytes, 2 | 3 << 8 | 4 << 16 | 5 << 24},
        {"drag momentum",                 kButton,    {{1656, 1008, {150}}, {33, 10, {6}}, {1706, 1516, {20}}}, {}, DragMomentum, 150 | 6 << 8 | 20 << 16},
        {"display mode 3",                kButton,    {{1405, 1696, {3}}},                            {}, DragRenderMode, 3},
        {"display mode 4 ignored",        kButton,    {{1405, 1696, {2}}, {1405, 1696, {4}}},         {}, DragRenderMode, 2},
        {"display mode -1 ignored",       kButton,    {{1405, 1696, {1}}, {1405, 1696, {-1}}},        {}, DragRenderMode, 1},
        {"direction mask 7, -2, +8",      kButton,    {{924, 1770, {7}}, {175, 890, {2}}, {494, 1308, {8}}}, {}, ScrollAxes, 13},
        {"step axes 3, -1, +4",           kButton,    {{347, 1629, {3}}, {632, 378, {1}}, {245, 438, {4}}}, {}, GestureAxes, 6},
        {"line width",                    kLine,      {{52, 1331, {7}}},                              {}, LineWidth, 7},
        {"line width on a rectangle",     kRectangle, {{52, 1331, {7}}},                              {}, LineWidth, -1},
        {"line flag",                     kLine,      {{452, 961, {1}}},                              {}, Mirrored, 1},
        {"filled needs 1",                kRectangle, {{1115, 1253, {2}}},                            {}, Filled, 0},
        {"filled",                        kRectangle, {{1115, 1253, {1}}},                            {}, Filled, 1},
        {"filled on a line",              kLine,      {{1115, 1253, {1}}},                            {}, Mirrored, 0},
        {"nothing to read",               kNoComponent, {{77, 1027, {}}, {1160, 392, {9}}, {574, 920, {}}, {1205, 528, {}}}, {-1, 0, 0}},
    };
    // clang-format on
    PropertyRunCases(cases);
}

} // namespace
} // namespace hvn
