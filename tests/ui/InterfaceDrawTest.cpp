// The component draw walk: clip merge, culling, the not-drawn notification and the deferral of a
// dragged component.

#include "ManagerTestSupport.h"

#include "ui/Canvas2D.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;
using kiln_test::ManagerFixture;

namespace {

// A rectangle that writes what the walk asked of it into a shared log.
class Recording : public RectangleComponent {
public:
    Recording(InterfaceStore* s, std::vector<std::string>* log) : RectangleComponent(s, 0), m_log(log) {}
    void Draw(int32_t x, int32_t y, float) override
    {
        m_log->push_back("draw " + std::to_string(componentIndex) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void NotDrawn() override { m_log->push_back("skip " + std::to_string(componentIndex)); }

private:
    std::vector<std::string>* m_log;
};

struct Screen : ManagerFixture {
    Screen()
    {
        manager.SetCanvas(&canvas);
        tree = kiln_test::BuildInterface(store, 1, {});
    }
    ComponentPtr Add(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        auto c = MakeHeapShared<Recording>(&store, &log);
        ComponentPtr p(c);
        p->interfaceId = 1;
        p->componentIndex = uint16_t(tree->components.Size());
        p->x = x;
        p->y = y;
        p->width = w;
        p->height = h;
        tree->components.PushBack(ChildEntry { 0, p });
        tree->roots.PushBack(ChildEntry { 0, p });
        return p;
    }
    Canvas2D canvas;
    SharedPtr<DecodedInterface> tree;
    std::vector<std::string> log;
};

TEST(InterfaceDraw, ClipMerges)
{
    Canvas2D canvas;
    canvas.MergeClipRect(10, 10, 100, 100, false);
    EXPECT_EQ(canvas.Clip(), (ClipRect { 10, 10, 100, 100 }));
    canvas.MergeClipRect(50, 0, 100, 50, false);
    EXPECT_EQ(canvas.Clip(), (ClipRect { 50, 10, 60, 40 }));
    canvas.MergeClipRect(200, 200, 10, 10, false);
    EXPECT_TRUE(canvas.Clip().IsEmpty());
    canvas.MergeClipRect(0, 0, 5, 5, true);
    EXPECT_EQ(canvas.Clip(), (ClipRect { 0, 0, 5, 5 }));
}

TEST(InterfaceDraw, WalkCullsOutsideTheClipAndRestoresIt)
{
    Screen s;
    s.Add(10, 10, 20, 20);   // inside
    s.Add(100, 0, 0, 10);    // no width
    s.Add(300, 10, 20, 20);  // beyond the clip's right edge
    s.Add(-20, 10, 20, 20);  // touching the left edge: drawn
    s.Add(50, 50, 20, 20);
    s.tree->components[4].hidden = 1;
    s.tree->roots[4].hidden = 1;
    s.manager.SetRootInterface(1);
    s.manager.Tick(0);
    s.canvas.SetClip(ClipRect { 0, 0, 800, 600 });
    s.manager.DrawComponentList(s.tree->roots, 0, 0, 0, 0, 200, 100, 1.0f);
    EXPECT_EQ(s.log, std::vector<std::string>({ "draw 0 10,10", "skip 1", "skip 2", "draw 3 -20,10" }));
    EXPECT_EQ(s.canvas.Clip(), (ClipRect { 0, 0, 800, 600 }));

    // A clip that merges to nothing draws nothing.
    s.log.clear();
    s.manager.DrawComponentList(s.tree->roots, 0, 0, 900, 900, 10, 10, 1.0f);
    EXPECT_TRUE(s.log.empty());
}

TEST(InterfaceDraw, ADraggedComponentIsDrawnLastAtTheDraggedPlace)
{
    Screen s;
    ComponentPtr dragged = s.Add(10, 10, 20, 20);
    s.Add(15, 15, 20, 20);
    dragged->settings = 1u << 23;
    dragged->interactive = 1;
    dragged->dragDelay = 0;
    s.manager.SetRootInterface(1);
    s.manager.Tick(0);
    s.Press(15, 15);
    s.manager.Tick(0);
    s.mouse.buttonRing.Skip();
    s.PointAt(100, 80);
    s.manager.Tick(0);
    ASSERT_TRUE(s.manager.DragStarted());
    s.log.clear();
    s.manager.DrawScreen(1.0f);
    // Grabbed 5, 5 from its corner: the pointer at 100, 80 puts it at 95, 75.
    EXPECT_EQ(s.log, std::vector<std::string>({ "draw 1 15,15", "draw 0 95,75" }));
}

} // namespace
