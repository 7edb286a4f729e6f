/*
 * Checks what the panel does for its widgets: colour scaling and bevels, queued events, the
 * refresh after a missed frame, focus, scrolling and dragging. Draws and input go through the
 * panel, and the results are read from the recorded canvas ops, the scroll position or the events
 * that NextFrame delivers. The scrolling tests share a column of ten check boxes, 178 pixels of
 * content in a view of 50, so the scroll limit is 128.
 */
#include "console/WidgetPanel.h"

#include "console/WidgetCheckbox.h"
#include "console/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn::test {
namespace {

TEST(WidgetPanel, ScaleColourCapsEachChannelAndKeepsAlpha)
{
    struct Case {
        uint32_t colour;
        float factor;
        uint32_t expected;
    };
    // The fraction is dropped: 112 x 1.2 = 134.4 gives 0x86, and 128 x 1.4 = 179.2 gives 0xb3. The
    // alpha bytes 0x40 and 0x00 stay as they are.
    const Case cases[] = {
        // 212 x 1.2 = 254.4 stays below the cap; 213 and 214 reach it.
        {0xd4d5d6ff, 1.2f, 0xfeffffff},
        {0x707070ff, 1.2f, 0x868686ff},
        {0x707070ff, 0.6f, 0x434343ff},
        {0x80808040, 1.4f, 0xb3b3b340},
        {0xffffff00, 2.0f, 0xffffff00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleColour(c.colour, c.factor), c.expected) << std::hex << c.colour << " x " << c.factor;
}

TEST(WidgetPanel, BevelLightAndDarkEdgesSwapWhenInset)
{
    PanelFixture f;
    // The primitives draw only during the panel's draw: a tiny widget calls one.
    struct BevelWidget final : Widget {
        BevelWidget()
            : Widget(WidgetKind::Label, "b")
        {
        }
        bool inset = false;
        void Draw(int32_t, int32_t) override
        {
            auto panel = Panel();
            panel->SetColour(0xd4d5d6ff);
            panel->DrawBevel(10, 20, 30, 40, inset);
        }
        bool Measure(int32_t& w, int32_t& h) override
        {
            m_width = w = 5;
            m_height = h = 5;
            return true;
        }
        bool OnMouseButton(bool, int32_t, int32_t) override { return false; }
        bool OnHover(int32_t, int32_t) override { return false; }
    };
    auto bevel = Widget::Make<BevelWidget>();
    f.panel->Root()->SetFramed(false);
    f.panel->AddWidget(bevel);
    // The light edge is the widget's colour times 1.2 and the dark one the same colour times 0.6:
    // 213 x 0.6 = 127.8 becomes 0x7f, 214 x 0.6 = 128.4 becomes 0x80.
    const uint32_t light = 0xfeffffff;
    const uint32_t dark = 0x7f7f80ff;
    for (bool inset : {false, true}) {
        bevel->inset = inset;
        f.Draw(0, 0);
        const uint32_t topLeft = inset ? dark : light;
        const uint32_t bottomRight = inset ? light : dark;
        // The four lines cover 31 by 41 pixels for a size of 30 by 40: the right edge is at x 10 +
        // 30 and the bottom at y 20 + 40. The bottom line is one pixel longer than the top and
        // takes the corner at (40, 60).
        EXPECT_TRUE(f.Drew(FillOp(10, 20, 30, 1, topLeft))) << inset;
        EXPECT_TRUE(f.Drew(FillOp(10, 20, 1, 40, topLeft))) << inset;
        EXPECT_TRUE(f.Drew(FillOp(10, 60, 31, 1, bottomRight))) << inset;
        EXPECT_TRUE(f.Drew(FillOp(40, 20, 1, 40, bottomRight))) << inset;
    }
}

TEST(WidgetPanel, EventsArriveInTheNextFrameInTheOrderFired)
{
    PanelFixture f;
    f.panel->Root()->SetFramed(false);
    auto box = Widget::Make<WidgetCheckbox>("Tick", false);
    f.panel->AddWidget(box);
    box->SetCallback(f.Recorder());
    f.Draw(0, 0);
    ASSERT_TRUE(f.panel->MouseDown(2, 2));
    ASSERT_TRUE(f.panel->MouseUp(2, 2));
    EXPECT_TRUE(f.events.empty()) << "a callback ran inside the input operation";
    // The new state can be read at once; only the callbacks wait for the queue.
    EXPECT_EQ(box->GetChecked(), 1);
    f.NextFrame();
    const std::vector<RecordedEvent> expected = {{box.get(), WidgetEventType::Clicked},
                                                 {box.get(), WidgetEventType::ValueChanged}};
    EXPECT_EQ(f.events, expected);
}

TEST(WidgetPanel, AWidgetWithoutCallbackFiresNothing)
{
    PanelFixture f;
    auto box = Widget::Make<WidgetCheckbox>("Tick", false);
    f.panel->AddWidget(box);
    f.Draw(0, 0);
    box->FireEvent(WidgetEventType::Clicked);
    (void)box->OnMouseButton(false, 0, 0);
    // The count starts at zero because the fixture empties the shared queue when it is made.
    EXPECT_EQ(WidgetEventQueue::Instance().PendingCount(), 0u);
}

TEST(WidgetPanel, APanelThatMissedAFrameRefreshesEveryWidget)
{
    PanelFixture f;
    auto box = Widget::Make<WidgetCheckbox>("Tick", false);
    f.panel->AddWidget(box);
    box->SetCallback(f.Recorder());
    struct Frame {
        uint64_t number;
        bool refreshes;
    };
    // A refresh is due when the number jumps by more than one: 3 to 5 and 6 to 9. The first draw,
    // at 1, is no gap.
    const Frame frames[] = {{1, false}, {2, false}, {3, false}, {5, true}, {6, false}, {9, true}};
    for (const Frame& frame : frames) {
        f.events.clear();
        f.Draw(0, 0, frame.number);
        f.NextFrame();
        const bool refreshed = std::count(f.events.begin(), f.events.end(),
                                          RecordedEvent {box.get(), WidgetEventType::Refresh}) == 1;
        EXPECT_EQ(refreshed, frame.refreshes) << "frame " << frame.number;
    }
}

// Ten boxes 17 apart in a framed root: content 63 x 178, shown 50 high.
struct ColumnFixture : PanelFixture {
    ColumnFixture()
    {
        for (int i = 0; i < 10; ++i) {
            boxes.push_back(Widget::Make<WidgetCheckbox>(("Box " + std::to_string(i)).c_str(), false));
            panel->AddWidget(boxes.back());
        }
        // A width of -1 leaves the panel as wide as its content; only the height is fixed.
        panel->SetFixedSize(-1, 50);
        Draw(0, 0);
    }
    std::vector<std::shared_ptr<WidgetCheckbox>> boxes;
};

TEST(WidgetPanel, FocusScrollsAWidgetIntoViewWithAMarginWithinTheContent)
{
    ColumnFixture f;
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(f.panel->MeasureContent(width, height));
    ASSERT_EQ(height, 178);
    struct Case {
        int32_t scrollBefore;
        int32_t box;
        int32_t scrollAfter;
    };
    // Box n has its top at 4 + 17n, and focus scrolls to 14 pixels above it. For box 9 that would
    // be 157 - 14 = 143, past the limit of 178 - 50 = 128.
    const Case cases[] = {
        {100, 5, 75},  // box 5's top is 89: 14 pixels remain above it
        {100, 0, 0},   // box 0 would need -10: never below 0
        {0, 9, 0},     // already in reach of the top edge rule: nothing moves
        {200, 9, 128}, // out of range before: clamped to content - visible
    };
    for (const Case& c : cases) {
        // The last two cases both focus box 9, so the focus is cleared to make each SetFocus a
        // real change.
        f.panel->ClearFocus();
        f.panel->SetScroll(0, c.scrollBefore);
        f.panel->SetFocus(f.boxes[size_t(c.box)]);
        EXPECT_EQ(f.panel->ScrollY(), c.scrollAfter) << "box " << c.box << " from " << c.scrollBefore;
        EXPECT_EQ(f.panel->Focus(), f.boxes[size_t(c.box)]);
    }
}

TEST(WidgetPanel, PressingOutsideClearsFocusAndEmptySpaceStartsAViewDrag)
{
    ColumnFixture f;
    f.panel->SetFocus(f.boxes[0]);
    EXPECT_FALSE(f.panel->MouseDown(300, 10));
    EXPECT_EQ(f.panel->Focus(), nullptr);

    // x 60 is inside the panel but right of every box: the view drags.
    ASSERT_TRUE(f.panel->MouseDown(60, 40));
    EXPECT_TRUE(f.panel->IsDragging());
    EXPECT_TRUE(f.panel->MouseMove(60, 10));
    // Moving the pointer up by 30 scrolls down by 30. The next move, to -500, would ask for 540
    // and stops at the limit.
    EXPECT_EQ(f.panel->ScrollY(), 30);
    EXPECT_TRUE(f.panel->MouseMove(60, -500));
    EXPECT_EQ(f.panel->ScrollY(), 128) << "dragged past the content";
    f.panel->EndDrag();
    // No widget has the focus, so a release reaches none.
    EXPECT_FALSE(f.panel->MouseUp(10, 10));
    for (const auto& box : f.boxes)
        EXPECT_EQ(box->GetChecked(), 0);
}

TEST(WidgetPanel, AContentTallerThanTheViewGetsAScrollBarInTheSpareSpace)
{
    ColumnFixture f;
    f.panel->SetFixedSize(80, 50);
    // 64 is half of the scroll limit, so the thumb sits midway, with 18 of the 36 free pixels
    // above it.
    f.panel->SetScroll(0, 64);
    f.Draw(0, 0, 2);
    // Track from (63 - 1, 0) to (80 - 1, 50): thumb 50 x 50 / 178 = 14 long, at (50 - 14) x 64 / 128.
    EXPECT_TRUE(f.Drew(Op(DrawOp::kFill, 62, 0, 79, 50, 0x000000ff)));
    EXPECT_TRUE(f.Drew(Op(DrawOp::kFill, 62, 18, 79, 32, 0xffffffff)));
}

} // namespace
} // namespace hvn::test
