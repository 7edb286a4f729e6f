/*
 * Checks what the console's containers, labels, check boxes, buttons, lists and sliders measure,
 * draw and report. A test puts a widget into a PanelFixture, draws it on a recording canvas and
 * compares the ops with pixel numbers worked out from the test font, 8 pixels a character in rows
 * 15 high. Input goes to the panel or straight to the widget, and callbacks land in the fixture's
 * events once NextFrame has run the shared queue. Turning the root's frame off makes the widget
 * start at the draw origin.
 */
#include "console/WidgetButton.h"
#include "console/WidgetCheckbox.h"
#include "console/WidgetLabel.h"
#include "console/WidgetList.h"
#include "console/WidgetSlider.h"

#include "console/LineEditor.h"
#include "console/WidgetTestSupport.h"
#include "core/InputState.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn::test {
namespace {

constexpr uint32_t kDark = 0x303030ff;
constexpr uint32_t kMid = 0x707070ff;
constexpr uint32_t kText = 0xe0e0e0ff;

// The recorded text op of a widget text drawn with its row origin at (x, y): the panel takes the
// text top offset (-7 for the test font) off.
DrawOp TextAt(int32_t x, int32_t y, const char* text, uint32_t colour)
{
    DrawOp op = Op(DrawOp::kAligned, x, y + 7, int32_t(std::string(text).size()) * 8, 0, colour);
    op.shadow = true;
    op.shadowColour = WidgetPanel::kShadowColour;
    op.markup = true;
    op.text = text;
    return op;
}

// Names are "e00", "e01" and so on: three characters, 24 pixels, for up to 100 entries. The list
// tests build their expected widths on that 24.
std::vector<String> Entries(int count)
{
    std::vector<String> entries;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "e%02d", i);
        entries.emplace_back(name);
    }
    return entries;
}

// The group starts at (10, 20) and its frame at y 27, half the 14-pixel label lower, so the label
// straddles the top edge. The child goes at (14, 34), 4 pixels in and just under the label.
// Measure and Draw must agree: 20 + 36 is the bottom that Rect reports after the draw.
TEST(WidgetKinds, AFramedContainerDrawsItsLabelOnAFilledBevelAndItsChildBelow)
{
    PanelFixture f;
    f.panel->Root()->SetFramed(false);
    auto group = Widget::Make<WidgetContainer>("Opts");
    f.panel->AddWidget(group);
    group->AddChild(Widget::Make<WidgetCheckbox>("Tick", false));
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(group->Measure(width, height));
    // The child is 32 + 15 by 15; the label "Opts" 32 by 14 widens the frame to 32 + 24.
    EXPECT_EQ(width, 56);
    EXPECT_EQ(height, 17 + 8 + 7 + 4);

    f.Draw(10, 20);
    EXPECT_TRUE(f.Drew(FillOp(10, 27, 54, 27, kDark)));
    EXPECT_TRUE(f.Drew(FillOp(10, 27, 54, 1, ScaleColour(kMid, 1.2f))));
    EXPECT_TRUE(f.Drew(FillOp(16, 20, 36, 14, kDark)));
    EXPECT_TRUE(f.Drew(TextAt(16, 20, "Opts", kText)));
    // The box: label at x + 15, centred on the row; box fills and the inset bevel at (14, 34).
    EXPECT_TRUE(f.Drew(TextAt(29, 34 + 7 - 3 + 2, "Tick", kText)));
    EXPECT_TRUE(f.Drew(FillOp(15, 36, 10, 10, kMid)));
    EXPECT_TRUE(f.Drew(FillOp(14, 35, 11, 1, ScaleColour(kMid, 0.6f))));
    EXPECT_TRUE(f.Drew(FillOp(17, 38, 8, 8, kMid)));
    EXPECT_EQ(group->Rect().left, 10);
    EXPECT_EQ(group->Rect().bottom, 20 + 36);
}

// The inner container has no label, frame or children, so it has nothing to show. That silences
// the outer one as well, label and frame included; only clip ops may reach the canvas.
TEST(WidgetKinds, AContainerHoldingAnEmptyChildDrawsNothing)
{
    PanelFixture f;
    f.panel->Root()->SetFramed(false);
    auto group = Widget::Make<WidgetContainer>("Opts");
    f.panel->AddWidget(group);
    auto empty = Widget::Make<WidgetContainer>("");
    empty->SetFramed(false);
    group->AddChild(empty);
    f.Draw(0, 0);
    for (const DrawOp& op : f.canvas.ops)
        EXPECT_TRUE(op.kind == DrawOp::kClip || op.kind == DrawOp::kRestoreClip) << op;
}

// Measure answers true even for an empty text and gives it one row of 15; starting from -1 shows
// that it wrote the 0. A grow-only label keeps its widest text so far: 20 characters make 160, and
// "Short", 40 on its own, still reports 160. 60 characters would need 480.
TEST(WidgetKinds, AnEmptyLabelKeepsItsRowAndAGrowOnlyLabelNeverShrinks)
{
    PanelFixture f;
    auto label = Widget::Make<WidgetLabel>("", 350, true);
    f.panel->AddWidget(label);
    int32_t width = -1;
    int32_t height = -1;
    EXPECT_TRUE(label->Measure(width, height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 15);
    label->SetText("Shows the frame rate");
    ASSERT_TRUE(label->Measure(width, height));
    EXPECT_EQ(width, 20 * 8);
    label->SetText("Short");
    ASSERT_TRUE(label->Measure(width, height));
    EXPECT_EQ(width, 20 * 8);
    label->SetText(String(std::string(60, 'x').c_str()));
    ASSERT_TRUE(label->Measure(width, height));
    EXPECT_EQ(width, 350) << "cut to the wrap width";
}

TEST(WidgetKinds, CheckBoxStatesAndGeometry)
{
    struct Case {
        bool checked;
        bool highlighted;
        uint32_t face;
        bool tick;
    };
    // The highlighted face 0x9c is the 0x70 of kMid times 1.4: 112 x 1.4 = 156.8, cut to 156.
    const Case cases[] = {
        {false, false, kMid, false},
        {true, false, kMid, true},
        {true, true, 0x9c9c9cff, true},
    };
    for (const Case& c : cases) {
        PanelFixture f;
        f.panel->Root()->SetFramed(false);
        auto box = Widget::Make<WidgetCheckbox>("Tick", c.checked);
        f.panel->AddWidget(box);
        box->SetHighlighted(c.highlighted);
        f.Draw(0, 0);
        EXPECT_TRUE(f.Drew(FillOp(1, 2, 10, 10, c.face))) << c.checked << c.highlighted;
        EXPECT_EQ(f.Drew(FillOp(2, 3, 7, 7, 0xffffffff)), c.tick) << c.checked << c.highlighted;
        EXPECT_TRUE(f.Drew(TextAt(15, 6, "Tick", c.highlighted ? 0xffffffff : kText)));
    }
}

// Callbacks run from the event queue and not inside the input call, so NextFrame comes before each
// check. A click and Revert carry the box's state to the flag; Refresh carries the flag's state to
// the box.
TEST(WidgetKinds, ACheckBoxToggledThenRevertedLeavesItsFlagAsBefore)
{
    PanelFixture f;
    uint8_t flag = 0;
    auto box = AddCheckbox(*f.panel->Root(), "Tick", &flag);
    f.Draw(0, 0);
    ASSERT_TRUE(box->OnMouseButton(false, 0, 0));
    f.NextFrame();
    EXPECT_EQ(flag, 1);
    box->Revert();
    f.NextFrame();
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(box->GetChecked(), 0);
    // Refresh pushes the model's value into the box.
    flag = 1;
    box->Refresh();
    f.NextFrame();
    EXPECT_EQ(box->GetChecked(), 1);
}

// The button is 24 by 19: two characters of 8 plus 8 across, a 15-pixel row plus 4 down. The
// release queues Clicked, and the press queues nothing, since the event list must hold that single
// entry.
TEST(WidgetKinds, ButtonPressesInsetAndClicksOnRelease)
{
    PanelFixture f;
    f.panel->Root()->SetFramed(false);
    auto button = Widget::Make<WidgetButton>("Go");
    f.panel->AddWidget(button);
    button->SetCallback(f.Recorder());
    f.Draw(0, 0);
    EXPECT_EQ(button->Width(), 16 + 8);
    EXPECT_EQ(button->Height(), 19);
    ASSERT_TRUE(f.panel->MouseDown(3, 3));
    EXPECT_TRUE(button->IsPressed());
    // Frame 2 follows frame 1, so the panel sees no gap and queues no Refresh that would spoil the
    // event list below.
    f.Draw(0, 0, 2);
    // Inset: the dark edge is on top and the text moved by one pixel.
    EXPECT_TRUE(f.Drew(FillOp(0, 0, 24, 1, ScaleColour(kMid, 0.6f))));
    DrawOp text = Op(DrawOp::kBox, 3, 19 / 2 - 3 + 2 + 1 + 7, 24, 19, kText);
    text.shadow = true;
    text.shadowColour = WidgetPanel::kShadowColour;
    text.markup = true;
    text.lineHeight = 16;
    text.text = "Go";
    EXPECT_TRUE(f.Drew(text));
    EXPECT_TRUE(f.panel->MouseUp(3, 3));
    EXPECT_EQ(f.panel->Focus(), nullptr);
    f.NextFrame();
    EXPECT_EQ(f.events, (std::vector<RecordedEvent> {{button.get(), WidgetEventType::Clicked}}));
}

struct ListFixture : PanelFixture {
    explicit ListFixture(int count, const char* label = "M")
    {
        panel->Root()->SetFramed(false);
        list = Widget::Make<WidgetList>(label, 10, Entries(count));
        panel->AddWidget(list);
        list->SetCallback(Recorder());
        Draw(0, 0);
    }
    std::shared_ptr<WidgetList> list;
};

// The row area runs from (4, 14) to (30, 204). The clip op gives it as position and size, 26 by
// 190, while fill ops carry edges. Row 3 starts at 14 + 57 = 71, and its selection bar is 21 wide,
// which leaves room for the scroll bar at 26. The thumb is 1900 / 12 = 158 long and so ends at
// 172.
TEST(WidgetKinds, ListDrawsItsRowsSelectionAndScrollBar)
{
    ListFixture f(12);
    f.list->Select(3);
    f.Draw(0, 0, 2);
    // Rows 19 high; 10 of 12 show; width 8 + 24 + 4; height 190 + 14 + 4.
    EXPECT_EQ(f.list->Width(), 36);
    EXPECT_EQ(f.list->Height(), 208);
    EXPECT_EQ(f.list->VisibleRows(), 10);
    EXPECT_TRUE(f.Drew(FillOp(0, 7, 33, 1, ScaleColour(kMid, 1.2f))));
    EXPECT_TRUE(f.Drew(FillOp(33, 7, 1, 198, ScaleColour(kMid, 0.6f))));
    EXPECT_TRUE(f.Drew(FillOp(6, 0, 12, 14, kDark)));
    EXPECT_TRUE(f.Drew(TextAt(8, 0, "M", kText)));
    EXPECT_TRUE(f.Drew(Op(DrawOp::kClip, 4, 14, 26, 190)));
    EXPECT_TRUE(f.Drew(TextAt(5, 14 + 9 - 3 + 2, "e00", kText)));
    EXPECT_TRUE(f.Drew(FillOp(4, 14 + 3 * 19, 21, 19, 0x8080ffff)));
    EXPECT_TRUE(f.Drew(TextAt(5, 14 + 3 * 19 + 8, "e03", 0x000000ff)));
    // The bar: (area right - 4, area top) to (area right + 2, area bottom), thumb 10 x 190 / 12.
    EXPECT_TRUE(f.Drew(Op(DrawOp::kFill, 26, 14, 32, 204, 0x000000ff)));
    EXPECT_TRUE(f.Drew(Op(DrawOp::kFill, 26, 14, 32, 172, 0xffffffff)));
}

// Three rows are fewer than ten, so the height follows the entries: 57 + 14 + 4 = 75. The first
// entry is selected from the start, and its bar has the full 26 pixels of the area. White is the
// thumb's colour, so no white fill means no scroll bar.
TEST(WidgetKinds, AListWithFewEntriesShrinksAndHasNoScrollBar)
{
    ListFixture f(3);
    EXPECT_EQ(f.list->Height(), 3 * 19 + 14 + 4);
    EXPECT_TRUE(f.Drew(FillOp(4, 14, 36 - 10, 19, 0x8080ffff)));
    for (const DrawOp& op : f.canvas.ops)
        EXPECT_FALSE(op.kind == DrawOp::kFill && op.colour == 0xffffffff) << op;
}

TEST(WidgetKinds, ListKeysMoveAndNormaliseTheSelection)
{
    struct Step {
        int32_t key;
        int32_t selected;
        int32_t first;
    };
    // Each step starts where the one before it ended, so their order matters. Page Down adds ten
    // to the selection and to the first row: 1 becomes 11 with row 10 on top, then 21 with 20 held
    // to 14, the last start that fills ten rows out of 24.
    const Step steps[] = {
        {ConsoleKey::kDown, 1, 0},       {ConsoleKey::kPageDown, 11, 10}, {ConsoleKey::kPageDown, 21, 14},
        {ConsoleKey::kPageDown, 23, 14}, {ConsoleKey::kEnd, 23, 14},      {ConsoleKey::kHome, 0, 0},
        {ConsoleKey::kUp, 0, 0},         {ConsoleKey::kPageUp, 0, 0},
    };
    ListFixture f(24);
    for (const Step& step : steps) {
        EXPECT_TRUE(f.list->OnKey(step.key));
        EXPECT_EQ(f.list->GetSelectedIndex(), step.selected) << std::hex << step.key;
        EXPECT_EQ(f.list->FirstVisibleRow(), step.first) << std::hex << step.key;
    }
    EXPECT_FALSE(f.list->OnKey('a'));
    // Moving down past the last shown row scrolls by one row: the selection stays in view.
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_TRUE(f.list->OnKey(ConsoleKey::kDown));
    EXPECT_EQ(f.list->GetSelectedIndex(), 10);
    EXPECT_EQ(f.list->FirstVisibleRow(), 1);
    EXPECT_TRUE(f.list->OnKey(ConsoleKey::kHome));
    EXPECT_EQ(Text(f.list->GetSelectedText()), "e00");
}

// Selecting row 2 twice queues one ValueChanged. The click is at y 76, and (76 - 14) / 19 gives
// row 3, which changes the selection again, so a second ValueChanged comes before Clicked.
TEST(WidgetKinds, ListReportsOnlyChangedSelectionsAndClicksOnRelease)
{
    ListFixture f(5);
    f.NextFrame();
    f.events.clear();
    f.list->Select(2);
    f.list->Select(2);
    // A click on the fourth row (area top 14, rows 19 high).
    ASSERT_TRUE(f.list->OnMouseButton(true, 10, 14 + 3 * 19 + 5));
    ASSERT_TRUE(f.list->OnMouseButton(false, 10, 14 + 3 * 19 + 5));
    f.NextFrame();
    const std::vector<RecordedEvent> expected = {{f.list.get(), WidgetEventType::ValueChanged},
                                                 {f.list.get(), WidgetEventType::ValueChanged},
                                                 {f.list.get(), WidgetEventType::Clicked}};
    EXPECT_EQ(f.events, expected);
    EXPECT_EQ(f.list->ActivatedRow(), 3);
}

TEST(WidgetKinds, SliderBuilderCutsTheStepAndWritesItsEnds)
{
    struct Case {
        float minimum, maximum, step;
        float wantMaximum, wantStep;
        const char* minimumText;
        const char* maximumText;
    };
    // The step is cut to the maximum minus the minimum as passed in. For 0 to 0.5 a step of 2
    // becomes 0.5; for 5 to 2 the difference is -3, taken before the maximum is raised to 5.
    const Case cases[] = {
        {0.0f, 1.0f, 0.01f, 1.0f, 0.01f, "0", "1"},
        {1.0f, 100.0f, 1.0f, 100.0f, 1.0f, "1", "100"},
        {0.0f, 0.5f, 2.0f, 0.5f, 0.5f, "0", "0.5"},    // a step past the range is cut to it
        {5.0f, 2.0f, 1.0f, 5.0f, -3.0f, "5", "5"},     // the maximum is never below the minimum
        {-2.5f, 10.0f, 0.25f, 10.0f, 0.25f, "-2.5", "10"},
    };
    for (const Case& c : cases) {
        PanelFixture f;
        auto slider = f.panel->Root()->AddSlider("S", nullptr, c.minimum, c.maximum, c.step);
        EXPECT_EQ(slider->Maximum(), c.wantMaximum);
        EXPECT_EQ(slider->Step(), c.wantStep);
        EXPECT_EQ(Text(slider->MinimumText()), c.minimumText);
        EXPECT_EQ(Text(slider->MaximumText()), c.maximumText);
    }
}

TEST(WidgetKinds, SliderSnapsToItsStep)
{
    struct Case {
        float minimum, maximum, step;
        float input;
        float value;
        const char* saved;
    };
    // Values go to the nearest step and stay in range: 0.126 is 12.6 steps of 0.01, so 13 steps
    // and 0.13; 3.3 is 13.2 steps of 0.25, so 13 steps and 3.25; 500 stops at 100. SaveState must
    // write the short decimal, not the digits of the nearest float.
    const Case cases[] = {
        {0.0f, 1.0f, 0.01f, 0.25f, 0.25f, "0.25"},
        {0.0f, 1.0f, 0.01f, 0.123f, 0.12f, "0.12"},
        {0.0f, 1.0f, 0.01f, 0.126f, 0.13f, "0.13"},
        {1.0f, 100.0f, 1.0f, 2.6f, 3.0f, "3"},
        {1.0f, 100.0f, 1.0f, 42.4f, 42.0f, "42"},
        {1.0f, 100.0f, 1.0f, 500.0f, 100.0f, "100"},
        {0.0f, 10.0f, 0.25f, 3.3f, 3.25f, "3.25"},
        // Without a range or a step the value stays as given (clamped).
        {5.0f, 5.0f, 1.0f, 7.0f, 5.0f, "5"},
        {0.0f, 10.0f, 0.0f, 3.3f, 3.3f, "3.3"},
    };
    for (const Case& c : cases) {
        PanelFixture f;
        auto slider = f.panel->Root()->AddSlider("S", nullptr, c.minimum, c.maximum, c.step);
        slider->SetValue(c.input);
        EXPECT_FLOAT_EQ(slider->Value(), c.value) << c.input << " step " << c.step;
        std::string saved;
        slider->SaveState(saved);
        EXPECT_EQ(saved, c.saved) << c.input << " step " << c.step;
    }
}

TEST(WidgetKinds, SliderKnobOffsetFollowsTheShownValue)
{
    struct Case {
        float minimum, maximum, step, value;
        int32_t offset;
    };
    // The knob's left edge runs over 250 - 7 = 243 pixels, so its right edge meets the track's end
    // at the maximum. Half of that, 121.5, is cut to 121.
    const Case cases[] = {
        {0.0f, 1.0f, 0.01f, 0.0f, 0},
        {0.0f, 1.0f, 0.01f, 0.5f, 121}, // (250 - 7) x 0.5
        {0.0f, 1.0f, 0.01f, 1.0f, 243},
        {5.0f, 5.0f, 1.0f, 5.0f, 0}, // an empty range keeps the knob at the start
        {0.0f, 10.0f, 0.0f, 10.0f, 243},
    };
    for (const Case& c : cases) {
        PanelFixture f;
        f.panel->Root()->SetFramed(false);
        auto slider = f.panel->Root()->AddSlider("S", nullptr, c.minimum, c.maximum, c.step);
        slider->SetValue(c.value);
        f.Draw(0, 0);
        EXPECT_EQ(slider->KnobOffset(), c.offset) << c.value;
        // Label 14 high, gap 3, track 11 high; the knob 7 x 15 centred on the track.
        EXPECT_EQ(slider->TrackRect().top, 17);
        EXPECT_EQ(slider->KnobRect().top, 17 + 5 - 7);
        EXPECT_TRUE(f.Drew(FillOp(c.offset, 15, 7, 15, 0x3030c0ff))) << c.value;
    }
}

TEST(WidgetKinds, SliderTrackClickJumpsAndCtrlDragStepsPerPixel)
{
    PanelFixture f;
    f.panel->Root()->SetFramed(false);
    auto slider = f.panel->Root()->AddSlider("S", f.Recorder(), 0.0f, 1.0f, 0.01f);
    f.Draw(0, 0);
    const Widget::ScreenRect track = slider->TrackRect();
    ASSERT_TRUE(f.panel->MouseDown(track.left + 64, track.top + 2));
    EXPECT_FLOAT_EQ(slider->Value(), 0.25f); // 64 of 257 pixels, snapped
    EXPECT_TRUE(slider->IsDragging());
    EXPECT_TRUE(f.panel->MouseUp(track.left + 64, track.top + 2));
    EXPECT_FALSE(slider->IsDragging());
    f.NextFrame();
    EXPECT_EQ(f.events, (std::vector<RecordedEvent> {{slider.get(), WidgetEventType::ValueChanged}}));

    // 0 to 1000 over 264 pixels is coarser than a step of 1: with Ctrl one pixel is one step.
    PanelFixture g;
    g.panel->Root()->SetFramed(false);
    auto coarse = g.panel->Root()->AddSlider("S", nullptr, 0.0f, 1000.0f, 1.0f);
    g.Draw(0, 0);
    ASSERT_TRUE(g.panel->MouseDown(coarse->TrackRect().left + 66, coarse->TrackRect().top + 1));
    const float start = coarse->Value();
    // InputState is shared by the whole program, so the key must be released before the test ends.
    // Keep ASSERT macros out of the lines between: one that failed would return early and leave
    // Ctrl down for later tests.
    InputState::Global().SetKeyDown(ConsoleKey::kLeftCtrl, true);
    // A y of 0 is above the track, which starts at 17, yet the drag goes on and follows x.
    EXPECT_TRUE(g.panel->MouseMove(coarse->TrackRect().left + 71, 0));
    EXPECT_FLOAT_EQ(coarse->Value(), start + 5.0f);
    EXPECT_TRUE(g.panel->MouseMove(coarse->TrackRect().left + 69, 0));
    EXPECT_FLOAT_EQ(coarse->Value(), start + 3.0f);
    InputState::Global().SetKeyDown(ConsoleKey::kLeftCtrl, false);
    // Without Ctrl the knob follows the pointer along the 250-pixel track.
    EXPECT_TRUE(g.panel->MouseMove(coarse->TrackRect().left + 125, 0));
    EXPECT_FLOAT_EQ(coarse->Value(), 500.0f);
}

TEST(WidgetKinds, SliderNumberTextsDropTrailingZeros)
{
    struct Case {
        float value;
        const char* text;
    };
    // Zeros go only after the decimal point, and the point goes with them when no digit is left
    // behind it, so 100 keeps its zeros.
    const Case cases[] = {{0.25f, "0.25"}, {1.0f, "1"}, {100.0f, "100"}, {0.0f, "0"}, {-2.5f, "-2.5"}, {0.01f, "0.01"}};
    for (const Case& c : cases) {
        FixedString<32> text;
        FormatSliderNumber(text, c.value);
        EXPECT_EQ(Text(text), c.text);
    }
}

} // namespace
} // namespace hvn::test
