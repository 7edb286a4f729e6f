// The interface record decoder on records written by tools/ui_content.py: every record layout
// and version, the faults that leave one entry empty, cut records, and child attachment.

#include "UiTestSupport.h"
#include "support/CountingReportHook.h"

#include "core/AnyValue.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentParameters.h"
#include "ui/Containers.h"
#include "ui/ListComponent.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <vector>

using namespace hvn;
using kiln_test::ReadCase;

namespace {

// ASSERT_NE cannot be used in a function that returns a value, so a wrong type is recorded with
// EXPECT_NE.
template <typename T>
T& As(Component& c)
{
    T* typed = dynamic_cast<T*>(&c);
    EXPECT_NE(typed, nullptr);
    return *typed;
}

// Gives -100 both when the component has no hooks at all and when this hook is missing, so the
// version checks below can compare one number without testing pointers first.
int32_t HookScript(const Component& c, uint8_t hook)
{
    const ComponentHook* found = c.Hooks() != nullptr ? c.Hooks()->Find(hook) : nullptr;
    return found != nullptr ? found->scriptId : -100;
}

std::vector<int32_t> Ids(const Vector<int32_t>& v) { return std::vector<int32_t>(v.begin(), v.end()); }

// The fields the common part of the container cases carries, by version.
void CheckCommon(Component& c, int32_t version)
{
    EXPECT_STREQ(c.name.CStr(), "Login");
    EXPECT_EQ(c.interfaceId, 5);
    EXPECT_EQ(c.componentIndex, 0);
    // The interface id sits from bit 16 up and the component index below it: 5 << 16 | 0 is
    // 327680.
    EXPECT_EQ(c.Uid(), 5 << 16);
    EXPECT_EQ(c.x, -5);
    EXPECT_EQ(c.y, 300);
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.height, 480);
    EXPECT_EQ(c.widthMode, 1);
    EXPECT_EQ(c.heightMode, 4);
    EXPECT_EQ(c.xMode, 2);
    EXPECT_EQ(c.yMode, 5);
    EXPECT_EQ(c.aspectWidth, 16);
    EXPECT_EQ(c.aspectHeight, 9);
    EXPECT_EQ(c.hidden, 1);
    EXPECT_EQ(c.opaque, 1);  // from the flags byte, or from the container block at version -1
    EXPECT_EQ(c.skinId, version > 5 ? 77 : -1);
    EXPECT_EQ(c.settings, 0x802u);
    EXPECT_EQ(c.targetParameter, -1);
    EXPECT_EQ(c.targetModeValue, 7);
    EXPECT_EQ(c.targetModeCursor, 8);

    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_NE(c.keyTriggers, nullptr);
    EXPECT_EQ(c.keyTriggers->hasTriggers, 1);
    EXPECT_EQ(c.keyTriggers->interval[0], -1);  // the last entry of a slot wins
    EXPECT_EQ(Ids(c.keyTriggers->keyCodes[0]), (std::vector<int32_t> { 13, 27 }));
    EXPECT_EQ(Ids(c.keyTriggers->modifierMasks[0]), (std::vector<int32_t> { 1, 0 }));
    // Slot 10 is the highest one accepted; a record that names slot 11 is refused, see
    // kRecordCases.
    EXPECT_EQ(c.keyTriggers->interval[10], 0xABC);
    EXPECT_EQ(Ids(c.keyTriggers->keyCodes[10]), (std::vector<int32_t> { 65 }));

    EXPECT_STREQ(c.opBaseText.CStr(), "Use");
    ASSERT_EQ(c.options.Size(), 3u);
    EXPECT_STREQ(c.options[0].CStr(), "Open");
    EXPECT_STREQ(c.options[1].CStr(), "Close");
    EXPECT_STREQ(c.options[2].CStr(), "");
    // Indexed by option, with -1 where an option has no cursor: 41 belongs to option 1 and 40 to
    // option 3. The list may be longer than the option texts, here four entries against three.
    EXPECT_EQ(Ids(c.optionCursors), (std::vector<int32_t> { -1, 41, -1, 40 }));
    EXPECT_STREQ(c.secondText.CStr(), "second");
    EXPECT_EQ(c.dragDeadZone, 5);
    EXPECT_EQ(c.dragDelay, 6);
    EXPECT_EQ(c.dragRenderMode, 1);
    EXPECT_STREQ(c.targetVerb.CStr(), "Cast on");

    // Version -1 has neither a hover cursor nor parameters, so the cursor stays at 0xffff and no
    // parameter object is made at all.
    if (version == -1) {
        EXPECT_EQ(c.hoverCursor, 0xffff);
        EXPECT_EQ(c.Parameters(), nullptr);
    } else {
        EXPECT_EQ(c.hoverCursor, 9);
        ASSERT_NE(c.Parameters(), nullptr);
        EXPECT_EQ(c.Parameters()->Size(), 5u);
        EXPECT_EQ(c.Parameters()->Find(70000)->number, -3);
        EXPECT_EQ(c.Parameters()->Find(5)->number, 50);
        EXPECT_STREQ(c.Parameters()->Find(2)->text.CStr(), "hello");
        EXPECT_TRUE(c.Parameters()->Find(3)->isText);  // marker 1: an empty text
        EXPECT_STREQ(c.Parameters()->Find(3)->text.CStr(), "");
    }

    EXPECT_EQ(HookScript(c, 36), 1001);
    // The hook itself must exist here without arguments, which is different from a hook that is
    // absent.
    EXPECT_EQ(c.Hooks()->Find(36)->arguments.Size(), 0u);
    const ComponentHook* click = c.Hooks()->Find(0);
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->scriptId, 2000);
    ASSERT_EQ(click->arguments.Size(), 3u);
    // Arguments keep their record order and their own types: a number, a text and an empty value.
    // The type is checked before the number is read out.
    EXPECT_EQ(click->arguments[0].TypeId(), AnyValue::TypeIdU32());
    EXPECT_EQ(click->arguments[0].AsU32(), 7u);
    EXPECT_STREQ(click->arguments[1].AsString().CStr(), "arg");
    EXPECT_TRUE(click->arguments[2].IsEmpty());
    // Hook 39 is missing from version -1, and hooks 50 and 52 come with version 6, so versions -1
    // and 5 give -100 for those two.
    EXPECT_EQ(HookScript(c, 39), version == -1 ? -100 : 3900);
    EXPECT_EQ(HookScript(c, 50), version > 5 ? 5000 : -100);
    EXPECT_EQ(HookScript(c, 52), version > 5 ? 5200 : -100);
    EXPECT_EQ(Ids(c.Hooks()->IdList(0)), (std::vector<int32_t> { 100 }));
    EXPECT_EQ(Ids(c.Hooks()->IdList(2)), (std::vector<int32_t> { 200, 201 }));
    EXPECT_EQ(Ids(c.Hooks()->IdList(4)), (std::vector<int32_t> { 300 }));
    EXPECT_TRUE(c.Hooks()->IdList(5).IsEmpty());
}

// Shared by the graphic, fading, toggle and textinput rows, whose records carry the same block. Of
// the versions tested, only -1 lacks kFlagRecordBit4, while both -1 and 5 lack the edge insets.
void CheckGraphic(const GraphicProperties& g, int32_t version)
{
    EXPECT_EQ(g.spriteId, 1234);
    EXPECT_EQ(g.rotation, 16384);
    const uint8_t always = GraphicProperties::kFlagTiling | GraphicProperties::kFlagKeyBit
                           | GraphicProperties::kFlagOrientation1;
    EXPECT_EQ(g.flags, version > 2 ? always | GraphicProperties::kFlagRecordBit4 : always);
    EXPECT_EQ(g.alpha, 0xBF);
    EXPECT_EQ(g.outlineMode, 2);
    EXPECT_EQ(g.shadowColour, 0x102030u);
    EXPECT_EQ(g.colour, 0xA0B0C0u);
    EXPECT_EQ(g.edgeLeft, version > 5 ? 1 : 0);
    EXPECT_EQ(g.edgeBottom, version > 5 ? 4 : 0);
    // Decoding resolves no sprite: the key stays at -1, so the first lookup is still to come.
    EXPECT_EQ(g.cachedAtlasKey, -1);
}

void CheckText(const TextProperties& t, int32_t version)
{
    EXPECT_EQ(t.fontId, 495);
    EXPECT_EQ(t.textFlag, version > 1);
    // The text comes out as UTF-8, with the accented letter as the two bytes c3 a9. The space
    // after them also ends the hex escape, which would otherwise take in any hex digits that
    // follow.
    EXPECT_STREQ(t.text.CStr(), "Caf\xc3\xa9 <b>open</b>");
    EXPECT_EQ(t.lineHeight, 12);
    EXPECT_EQ(t.horizontalAlignment, 1);
    EXPECT_EQ(t.verticalAlignment, 2);
    EXPECT_TRUE(t.shadow);
    EXPECT_EQ(t.colour, 0xFF8800u);
    EXPECT_EQ(t.opacity, 0xEF);
    // Of the versions tested, only -1 has no line limit, which reads as 0.
    EXPECT_EQ(t.maximumLines, version >= 0 ? 3 : 0);
}

// A row's prefix and a version together name one record. check gets the version because one
// function serves all four records of its layout.
struct LayoutCase {
    const char* prefix;
    std::function<void(Component&, int32_t version)> check;
};

// Only the container row checks the whole common part; the other rows check what their layout
// adds. A prefix is not always the class's name: linear makes a PanelComponent, fading a
// ButtonComponent and toggle a CheckboxComponent.
const LayoutCase kLayouts[] = {
    { "container", [](Component& c, int32_t v) {
         CheckCommon(c, v);
         auto& box = As<ContainerComponent>(c);
         EXPECT_EQ(box.scrollWidth, 800);
         EXPECT_EQ(box.scrollHeight, 900);
         // Insets exist at version 6 only.
         EXPECT_EQ(box.insetLeft, v == 6 ? 1 : 0);
         EXPECT_EQ(box.insetBottom, v == 6 ? 4 : 0);
     } },
    { "rectangle", [](Component& c, int32_t) {
         EXPECT_EQ(c.colour, 0x123456u);
         EXPECT_TRUE(As<RectangleComponent>(c).filled);
         EXPECT_EQ(c.alpha, 0xDF);
     } },
    { "line", [](Component& c, int32_t) {
         EXPECT_EQ(As<LineComponent>(c).lineWidth, 3);
         EXPECT_EQ(c.colour, 0x654321u);
         EXPECT_TRUE(As<LineComponent>(c).mirrored);
         EXPECT_EQ(c.alpha, 0xff);  // a line has no transparency byte
     } },
    { "text", [](Component& c, int32_t v) {
         CheckText(As<TextComponent>(c).text, v);
         // The text block's colour and opacity must also end up in the component's own colour and
         // alpha.
         EXPECT_EQ(c.colour, 0xFF8800u);
         EXPECT_EQ(c.alpha, 0xEF);
     } },
    { "graphic", [](Component& c, int32_t v) {
         CheckGraphic(As<GraphicComponent>(c).graphic, v);
         EXPECT_EQ(c.colour, 0xA0B0C0u);
         EXPECT_EQ(c.alpha, 0xBF);
     } },
    { "linear", [](Component& c, int32_t) {
         auto& box = As<PanelComponent>(c);
         EXPECT_EQ(box.scrollWidth, 10);
         EXPECT_EQ(box.scrollHeight, 20);
         EXPECT_TRUE(box.vertical);
         EXPECT_EQ(box.spacing, 4);
     } },
    { "grid", [](Component& c, int32_t) {
         auto& grid = As<GridComponent>(c);
         EXPECT_EQ(grid.scrollWidth, 30);
         EXPECT_EQ(grid.scrollHeight, 40);
         EXPECT_EQ(grid.spacing, 2);
         EXPECT_EQ(grid.columns, 5);
         EXPECT_EQ(grid.rows, 6);
         EXPECT_TRUE(grid.cellSizeMode);
     } },
    { "fading", [](Component& c, int32_t v) {
         auto& f = As<ButtonComponent>(c);
         EXPECT_EQ(c.interactive, 0);
         EXPECT_TRUE(f.toggles);
         EXPECT_EQ(f.mode, 9);
         EXPECT_FALSE(f.showsItem);
         EXPECT_TRUE(f.useItemText);
         EXPECT_EQ(f.textOffsets[3], 4);
         // The component's own alpha and colour differ from the skin's BF and A0B0C0 and from the
         // text's EF and FF8800, so taking them from the wrong block would show.
         EXPECT_EQ(c.alpha, 0xCF);
         EXPECT_EQ(c.colour, 0x0000FFu);
         CheckGraphic(f.skin, v);
         CheckText(f.text, v);
     } },
    { "toggle", [](Component& c, int32_t v) {
         auto& t = As<CheckboxComponent>(c);
         EXPECT_TRUE(t.ticked);
         EXPECT_TRUE(t.tickedShown);
         EXPECT_FLOAT_EQ(t.fade.pressTimer, 0.2f);
         EXPECT_EQ(t.alignment, -2);
         EXPECT_EQ(t.boxSize, 3);
         EXPECT_EQ(c.alpha, 0xFE);
         EXPECT_EQ(c.colour, 0x00FF00u);
         CheckGraphic(t.skin, v);
         CheckText(t.text, v);
     } },
    { "textinput", [](Component& c, int32_t v) {
         auto& t = As<TextInputComponent>(c);
         EXPECT_EQ(t.inputMode, 3);
         EXPECT_EQ(t.secondInputMode, 1);
         EXPECT_EQ(t.maximumLength, 80);
         // Appears with version 7; versions -1, 5 and 6 leave it at 0.
         EXPECT_EQ(t.inputStyle, v > 6 ? 2 : 0);
         EXPECT_EQ(c.colour, 0x111111u);
         CheckGraphic(t.graphic, v);
         CheckText(t.text, v);
         EXPECT_EQ(t.scrollbar.flags, Scrollbar::kFlagShown | Scrollbar::kFlagHiddenWhileFits);
         EXPECT_EQ(t.scrollbar.thickness, 16);
         EXPECT_EQ(t.scrollbar.arrowLength, 14);
         EXPECT_EQ(t.scrollbar.track.spriteId, 11);
         EXPECT_EQ(t.scrollbar.arrows.spriteId, 12);
         EXPECT_EQ(t.scrollbar.thumb.spriteId, 13);
     } },
    { "list", [](Component& c, int32_t v) {
         auto& l = As<ListComponent>(c);
         EXPECT_EQ(l.dropDownEntryCount, 4);
         EXPECT_EQ(l.selectionLimit, 2);
         EXPECT_EQ(l.entryHeight, 18);
         EXPECT_EQ(l.dropDownButtonSize, 12);
         EXPECT_EQ(l.dropDownButtonOffset, 1);
         ASSERT_EQ(l.items.Size(), 3u);
         EXPECT_STREQ(l.items[2].text.CStr(), "three");
         EXPECT_EQ(l.items[2].value, 7);
         // Values 7, 3, 7: the first item with a value keeps it.
         ASSERT_EQ(l.valueIndex.Size(), 2u);
         // The index is ordered by value, not by item: 3 from item 1 comes before 7 from item 0.
         // Item 2 also has 7 and gets no entry.
         EXPECT_EQ(l.valueIndex[0].value, 3);
         EXPECT_EQ(l.valueIndex[0].itemIndex, 1);
         EXPECT_EQ(l.valueIndex[1].value, 7);
         EXPECT_EQ(l.valueIndex[1].itemIndex, 0);
         // Indices 2, 0, 1 with a limit of 2 select 2 and 0.
         ASSERT_EQ(l.selected.Size(), 2u);
         EXPECT_EQ(l.selected[0], 2);
         EXPECT_EQ(l.selected[1], 0);
         // Item 1 was named third, past the limit of 2, so its flag must stay clear; the flags and
         // the selected list have to agree.
         EXPECT_EQ(l.items[1].flags & ListComponent::kItemSelected, 0);
         EXPECT_NE(l.items[2].flags & ListComponent::kItemSelected, 0);
         EXPECT_EQ(c.alpha, 0xFA);
         EXPECT_EQ(c.colour, 0x222222u);
         EXPECT_EQ(l.buttonGraphic.spriteId, 21);
         EXPECT_EQ(l.headerGraphic.spriteId, 22);
         EXPECT_EQ(l.bodyGraphic.spriteId, 23);
         CheckText(l.textProperties, v);
         EXPECT_EQ(l.scrollbar.thumb.spriteId, 13);
         EXPECT_FALSE(c.HasDragHooks());
     } },
};

// Decodes one record as component 0 of interface 5; null when its entry stayed empty.
ComponentPtr DecodeOne(const std::vector<uint8_t>& bytes, DecodedInterface& target)
{
    kiln_test::Decode(target, { bytes });
    return target.components.IsEmpty() ? ComponentPtr() : target.components[0].child;
}

TEST(InterfaceDecoder, EveryLayoutDecodesAtEveryVersion)
{
    for (const LayoutCase& layout : kLayouts) {
        for (int32_t version : { -1, 5, 6, 7 }) {
            // The record files write version -1 as 255, the same byte read unsigned, so the
            // rectangle's oldest record is rectangle-v255.
            const std::string name =
                std::string(layout.prefix) + "-v" + std::to_string(version == -1 ? 255 : version);
            SCOPED_TRACE(name);
            std::vector<uint8_t> bytes = ReadCase(name);
            // An empty record would decode to an empty entry and hide that the case could not be
            // read, so the test stops here.
            ASSERT_FALSE(bytes.empty());
            DecodedInterface decoded;
            ComponentPtr c = DecodeOne(bytes, decoded);
            ASSERT_TRUE(c);
            layout.check(*c, version);
        }
    }
}

struct RecordCase {
    const char* name;
    std::function<void(Component&)> check;  // null: the record must be refused
};

const RecordCase kRecordCases[] = {
    { "container-opaque-byte-2", [](Component& c) { EXPECT_EQ(c.opaque, 0); } },
    { "textinput-length-0", [](Component& c) { EXPECT_EQ(As<TextInputComponent>(c).maximumLength, 255); } },
    { "textinput-length-2499", [](Component& c) { EXPECT_EQ(As<TextInputComponent>(c).maximumLength, 2499); } },
    { "textinput-length-3000", [](Component& c) { EXPECT_EQ(As<TextInputComponent>(c).maximumLength, 2500); } },
    { "model-form1", [](Component& c) {
         auto& m = As<ModelComponent>(c);
         EXPECT_EQ(m.modelSourceKind, 1);
         // 40000 is above 32767, so the id has to be read as unsigned.
         EXPECT_EQ(m.modelId, 40000);
         EXPECT_TRUE(m.finePose);  // bits 0 and 1: form 1, and the 3D mode still set
         EXPECT_TRUE(m.orthographic);
         EXPECT_TRUE(m.sceneFlag);
         EXPECT_EQ(m.offsetX, -10);
         EXPECT_EQ(m.offsetY, 20);
         EXPECT_EQ(m.offsetZ, 0);
         EXPECT_EQ(m.angle3, 300);
         EXPECT_EQ(m.zoom, 65000);  // unsigned in form 1
         EXPECT_EQ(m.animationId, -1);
         EXPECT_EQ(m.referenceWidth, 0);
         EXPECT_EQ(m.referenceHeight, 128);
     } },
    { "model-form2", [](Component& c) {
         auto& m = As<ModelComponent>(c);
         EXPECT_TRUE(m.finePose);
         EXPECT_FALSE(m.orthographic);
         EXPECT_EQ(m.offsetZ, -3);
         EXPECT_EQ(m.angle1, 4);
         EXPECT_EQ(m.zoom, -700);  // signed in form 2
         EXPECT_EQ(m.animationId, 99);
         EXPECT_EQ(m.referenceWidth, 64);
         EXPECT_EQ(m.referenceHeight, 0);
     } },
    { "list-single-none-selected", [](Component& c) {
         // A list that allows one selection and has none recorded selects item 0, both in the
         // selected list and in the item's flag.
         auto& l = As<ListComponent>(c);
         ASSERT_EQ(l.selected.Size(), 1u);
         EXPECT_EQ(l.selected[0], 0);
         EXPECT_NE(l.items[0].flags & ListComponent::kItemSelected, 0);
     } },
    { "triggers-all-key-zero", [](Component& c) { EXPECT_EQ(c.keyTriggers, nullptr); } },
    { "option-byte-0x20", [](Component& c) {
         // The low digit counts the option texts and the high digit the cursors: 0x20 means no
         // text and two cursors, 51 at index 0 and 50 at index 2, with -1 filling the gap.
         // Likewise 0x13 below is three texts and one cursor.
         EXPECT_TRUE(c.options.IsEmpty());
         EXPECT_EQ(Ids(c.optionCursors), (std::vector<int32_t> { 51, -1, 50 }));
     } },
    { "option-byte-0x13", [](Component& c) {
         EXPECT_EQ(c.options.Size(), 3u);
         EXPECT_EQ(Ids(c.optionCursors), (std::vector<int32_t> { 60 }));
     } },
    { "hooks-absent-idlists", [](Component& c) { EXPECT_EQ(c.Hooks(), nullptr); } },
    { "settings-zero-target", [](Component& c) {
         EXPECT_EQ(c.settings, 0u);
         EXPECT_EQ(c.targetParameter, -1);
         EXPECT_EQ(c.targetModeValue, 0xffff);
     } },
    { "settings-target-ffff", [](Component& c) {
         // A target parameter of ffff in the record means none and becomes -1, yet the value and
         // cursor after it are still read.
         EXPECT_EQ(c.settings, 0x800u);
         EXPECT_EQ(c.targetParameter, -1);
         EXPECT_EQ(c.targetModeValue, 3);
         EXPECT_EQ(c.targetModeCursor, 4);
     } },
    { "v255-settings-pair", [](Component& c) {
         EXPECT_EQ(c.settings, 0x1000u);
         EXPECT_EQ(c.targetParameter, 12);
         EXPECT_EQ(c.opaque, 0);  // the oldest layout's flags byte never sets it
         EXPECT_EQ(c.hoverCursor, 0xffff);
     } },
    { "aspect-width-mode-0", [](Component& c) {
         EXPECT_EQ(c.aspectWidth, 3);
         EXPECT_EQ(c.aspectHeight, 2);
     } },
    // Refused: the entry stays empty and the fault is reported.
    { "list-counts-differ", nullptr },
    { "trigger-slot-11", nullptr },
    { "trigger-slot-nibble-0", nullptr },
    { "option-cursor-j-above-i", nullptr },
    { "unknown-type", nullptr },
};

TEST(InterfaceDecoder, RecordRulesAndRefusedRecords)
{
    for (const RecordCase& rc : kRecordCases) {
        SCOPED_TRACE(rc.name);
        std::vector<uint8_t> bytes = ReadCase(rc.name);
        ASSERT_FALSE(bytes.empty());
        kiln_test::CountingReportHook hook;
        DecodedInterface decoded;
        ComponentPtr c = DecodeOne(bytes, decoded);
        if (rc.check == nullptr) {
            EXPECT_FALSE(c);
            // A refused record still keeps its place in components, as a hidden entry without a
            // child, so the indices of the others do not move. It must not turn up among the
            // roots.
            EXPECT_EQ(decoded.components[0].hidden, 1);
            EXPECT_TRUE(decoded.roots.IsEmpty());
            EXPECT_EQ(hook.reports, 1);
            continue;
        }
        ASSERT_TRUE(c);
        EXPECT_EQ(hook.reports, 0);
        rc.check(*c);
    }
}

// Tries each shorter length of each listed record. Every length must be noticed as too short: one
// report, no component, and an undamaged neighbour.
TEST(InterfaceDecoder, EveryCutOfEveryRecordEmptiesOnlyItsEntry)
{
    std::ifstream names(std::string(KILN_UI_CASES) + "/index.txt");
    // Decoded in front of the cut record, to show that the fault stays within its own entry.
    const std::vector<uint8_t> good = ReadCase("rectangle-v6");
    std::string name;
    int cases = 0;
    while (names >> name) {
        const std::vector<uint8_t> bytes = ReadCase(name);
        // Starts at 1 because an empty record is a valid empty entry and gives no report, and
        // stops before the full length because nothing is cut there.
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            // The cut record is copied alone, so a read past it is a read outside its block.
            std::vector<uint8_t> cutBytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
            kiln_test::CountingReportHook hook;
            DecodedInterface decoded;
            kiln_test::Decode(decoded, { good, cutBytes });
            ASSERT_EQ(decoded.components.Size(), 2u);
            EXPECT_FALSE(decoded.components[1].child) << name << " cut at " << cut;
            EXPECT_TRUE(decoded.components[0].child) << name << " cut at " << cut;
            EXPECT_EQ(hook.reports, 1) << name << " cut at " << cut;
        }
        ++cases;
    }
    // Without this a missing index file would run the loop zero times and pass.
    EXPECT_GT(cases, 60);
}

// Parents are named by index, and a parent may come after its child, so linking waits until each
// record is decoded. Records 0 to 4 end up in the tree; 5 to 9 leave hidden empty entries.
TEST(InterfaceDecoder, ChildrenAreAttachedAfterAllRecords)
{
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 10; ++i)
        records.push_back(ReadCase("family-" + std::to_string(i)));
    // Entry 9 has no bytes. That is no fault, so it adds nothing to the reports counted at the
    // end.
    ASSERT_TRUE(records[9].empty());
    kiln_test::CountingReportHook hook;
    DecodedInterface decoded;
    kiln_test::Decode(decoded, records, 12);

    EXPECT_EQ(decoded.interfaceId, 12);
    ASSERT_EQ(decoded.components.Size(), 10u);
    ASSERT_EQ(decoded.roots.Size(), 1u);
    EXPECT_EQ(decoded.roots[0].child, decoded.components[0].child);
    auto* root = ComponentRef::IsContainer(decoded.components[0].child);
    ASSERT_NE(root, nullptr);
    // Children of a parent in record order; 3 follows its child 1 and still gets it.
    ASSERT_EQ(root->StaticChildren().Size(), 2u);
    EXPECT_EQ(root->StaticChildren()[0].child, decoded.components[2].child);
    EXPECT_EQ(root->StaticChildren()[0].hidden, 1);
    EXPECT_EQ(root->StaticChildren()[1].child, decoded.components[3].child);
    auto* linear = ComponentRef::IsContainer(decoded.components[3].child);
    ASSERT_NE(linear, nullptr);
    ASSERT_EQ(linear->StaticChildren().Size(), 1u);
    EXPECT_EQ(linear->StaticChildren()[0].child, decoded.components[1].child);
    // The way up is a weak pointer, so a child does not keep its parent alive.
    EXPECT_EQ(decoded.components[1].child->parent.Lock(), decoded.components[3].child);
    EXPECT_EQ(ComponentRef::IsContainer(decoded.components[2].child)->StaticChildren().Size(), 1u);
    // 5 names a rectangle, 6 an index past the records, 7 and 8 each other; 9 is empty.
    for (size_t i = 5; i < 10; ++i) {
        EXPECT_FALSE(decoded.components[i].child) << i;
        EXPECT_EQ(decoded.components[i].hidden, 1) << i;
    }
    EXPECT_EQ(hook.reports, 4);
}

TEST(InterfaceDecoder, ParentCycleIsFreed)
{
    // Records 7 and 8 name each other: neither may keep the other alive once refused.
    std::vector<std::vector<uint8_t>> records;
    // The other entries stay empty, so 7 and 8 are the only components made.
    for (int i = 0; i < 10; ++i)
        records.push_back(i == 7 || i == 8 ? ReadCase("family-" + std::to_string(i)) : std::vector<uint8_t>());
    // Follows the last component made. One is enough: if 7 and 8 owned each other, neither could
    // be freed.
    WeakPtr<Component> watch;
    {
        kiln_test::CountingReportHook hook;
        DecodedInterface decoded;
        // Calls the store's decoder directly, so that the function that makes components can be
        // wrapped and the component watched without owning it.
        InterfaceStore::DecodeInterface(decoded, nullptr, 1, 0, kiln_test::Records(records),
                                        [&watch](InterfaceStore* s, uint8_t type, uint16_t kind) {
                                            ComponentPtr c = MakeRecordComponent(s, type, kind);
                                            watch = c;
                                            return c;
                                        });
        EXPECT_EQ(hook.reports, 2);
    }
    // The block above has ended and destroyed decoded, so only a leftover cycle could still hold
    // the component.
    EXPECT_FALSE(watch.Lock());
}

} // namespace
