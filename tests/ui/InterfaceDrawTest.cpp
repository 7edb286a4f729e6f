// The component draw walk on the renderer's canvas: clip merge, culling, the not-drawn
// notification and the deferral of a dragged component.

#include "ManagerTestSupport.h"

#include "gl/MainContextFixture.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "shaders/RecordingEffectHost.h"
#include "core/DisplayScale.h"
#include "ui/ComponentFactory.h"

#include <tuple>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace hvn;
using kiln_test::ManagerFixture;

namespace {

// A rectangle that writes what the walk asked of it, and the canvas clip it was drawn under, into
// a shared log.
class Recording : public RectangleComponent {
public:
    Recording(InterfaceStore* s, std::vector<std::string>* log, const ClipRect* clip)
        : RectangleComponent(s, 0), m_log(log), m_clip(clip)
    {
    }
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float) override
    {
        m_log->push_back("draw " + std::to_string(componentIndex) + " " + std::to_string(x) + "," + std::to_string(y) +
                         (pass.dragged == this ? " half" : ""));
        lastClip = *m_clip;
    }
    void NotDrawn(DrawServices*) override { m_log->push_back("skip " + std::to_string(componentIndex)); }

    ClipRect lastClip;

private:
    std::vector<std::string>* m_log;
    const ClipRect* m_clip;
};

struct Screen : ManagerFixture {
    explicit Screen(Canvas2D& canvas, const ClipRect& clip) : m_clip(clip)
    {
        manager.SetCanvas(&canvas);
        tree = kiln_test::BuildInterface(store, 1, {});
    }
    SharedPtr<Recording> Add(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        auto c = MakeHeapShared<Recording>(&store, &log, &m_clip);
        ComponentPtr p(c);
        p->interfaceId = 1;
        p->componentIndex = uint16_t(tree->components.Size());
        p->x = x;
        p->y = y;
        p->width = w;
        p->height = h;
        tree->components.PushBack(ChildEntry { 0, p });
        tree->roots.PushBack(ChildEntry { 0, p });
        return c;
    }
    SharedPtr<DecodedInterface> tree;
    std::vector<std::string> log;

private:
    const ClipRect& m_clip;
};

// The renderer's canvas on a headless context; the walk only reads and merges its clip.
class InterfaceDraw : public test::MainContextFixture {
protected:
    void SetUp() override
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        effects = std::make_unique<ShaderEffectRegistry>(effectHost);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, programs, *effects);
        // The screen pass draws over an 800x600 window.
        scale.UpdateFactors(800, 600);
    }
    void TearDown() override
    {
        canvas.reset();
        effects.reset();
        MainContextFixture::TearDown();
    }

    [[nodiscard]] bool ClipIs(int32_t left, int32_t top, int32_t right, int32_t bottom) const
    {
        return clip.left == left && clip.top == top && clip.right == right && clip.bottom == bottom;
    }

    ClipRect clip;
    DisplayScale scale;
    ShaderProgramCache programs;
    test::RecordingEffectHost effectHost;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
};

TEST_F(InterfaceDraw, WalkCullsOutsideTheClipAndRestoresIt)
{
    Screen s(*canvas, clip);
    SharedPtr<Recording> inside = s.Add(10, 10, 20, 20);
    s.Add(100, 0, 0, 10);    // no width
    s.Add(300, 10, 20, 20);  // beyond the clip's right edge
    s.Add(-20, 10, 20, 20);  // touching the left edge: drawn
    s.Add(50, 50, 20, 20);
    s.tree->components[4].hidden = 1;
    s.tree->roots[4].hidden = 1;
    s.manager.SetRootInterface(1);
    s.manager.Tick(0);
    canvas->SetClipRect(0, 0, 800, 600);
    s.manager.DrawComponentList(s.tree->roots, 0, 0, 0, 0, 200, 100, 1.0f);
    EXPECT_EQ(s.log, std::vector<std::string>({ "draw 0 10,10", "skip 1", "skip 2", "draw 3 -20,10" }));
    // Components draw under the merged clip; the canvas gets its own back afterwards.
    EXPECT_EQ(inside->lastClip.right, 200);
    EXPECT_EQ(inside->lastClip.bottom, 100);
    EXPECT_TRUE(ClipIs(0, 0, 800, 600));

    // With clipping off the list's rectangle becomes the clip, and off it goes again.
    s.log.clear();
    canvas->SetClipRect(-1, -1, 0, 0);
    s.manager.DrawComponentList(s.tree->roots, 5, 0, 0, 0, 200, 100, 1.0f);
    EXPECT_EQ(s.log, std::vector<std::string>({ "draw 0 15,10", "skip 1", "skip 2", "draw 3 -15,10" }));
    EXPECT_EQ(inside->lastClip.left, 0);
    EXPECT_EQ(inside->lastClip.right, 200);
    EXPECT_TRUE(clip.IsOff());

    // A clip that merges to nothing draws nothing.
    s.log.clear();
    canvas->SetClipRect(0, 0, 800, 600);
    s.manager.DrawComponentList(s.tree->roots, 0, 0, 900, 900, 10, 10, 1.0f);
    EXPECT_TRUE(s.log.empty());
    EXPECT_TRUE(ClipIs(0, 0, 800, 600));
}

TEST_F(InterfaceDraw, AContainerDrawsItsChildrenThroughTheWalkInsideItsRectangle)
{
    Screen s(*canvas, clip);
    ComponentPtr layer = ComponentFactory::Create(&s.store, 0, 0);
    layer->interfaceId = 1;
    layer->componentIndex = 0;
    layer->x = 20;
    layer->y = 10;
    layer->width = 50;
    layer->height = 40;
    s.tree->components.PushBack(ChildEntry { 0, layer });
    s.tree->roots.PushBack(ChildEntry { 0, layer });
    auto child = MakeHeapShared<Recording>(&s.store, &s.log, &clip);
    auto far = MakeHeapShared<Recording>(&s.store, &s.log, &clip);
    for (auto [c, index, x] : { std::tuple { child.Get(), 1, 5 }, std::tuple { far.Get(), 2, 60 } }) {
        c->interfaceId = 1;
        c->componentIndex = uint16_t(index);
        c->parentIndex = 0;
        c->x = x;
        c->y = 5;
        c->width = 10;
        c->height = 10;
    }
    layer->AsContainer()->AppendStaticChild(ChildEntry { 0, ComponentPtr(child) });
    layer->AsContainer()->AppendStaticChild(ChildEntry { 0, ComponentPtr(far) });
    s.manager.SetRootInterface(1);
    s.manager.Tick(0);
    canvas->SetClipRect(0, 0, 800, 600);
    s.log.clear();
    s.manager.SetScreen(ScreenSurface {context, &scale, nullptr});
    s.manager.DrawScreen(1.0f);
    // The child beyond the container's right edge is culled by the container's clip.
    EXPECT_EQ(s.log, std::vector<std::string>({ "draw 1 25,15", "skip 2" }));
    EXPECT_EQ(child->lastClip.left, 20);
    EXPECT_EQ(child->lastClip.right, 70);
    EXPECT_EQ(child->lastClip.bottom, 50);
    EXPECT_TRUE(ClipIs(0, 0, 800, 600));
}

// Render modes 0 and 2 (and 1 with settings bit 23) draw the dragged component after the screen;
// mode 3 leaves it in its list at its own place. Only mode 0 draws it at half opacity.
TEST_F(InterfaceDraw, ADraggedComponentIsDrawnLastAtTheDraggedPlace)
{
    struct Case {
        uint8_t renderMode;
        std::vector<std::string> log;
    };
    // Grabbed 5, 5 from its corner: the pointer at 100, 80 puts it at 95, 75.
    const Case cases[] = {
        {0, {"draw 1 15,15", "draw 0 95,75 half"}},
        {1, {"draw 1 15,15", "draw 0 95,75"}},
        {2, {"draw 1 15,15", "draw 0 95,75"}},
        {3, {"draw 0 10,10", "draw 1 15,15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.renderMode));
        Screen s(*canvas, clip);
        SharedPtr<Recording> dragged = s.Add(10, 10, 20, 20);
        s.Add(15, 15, 20, 20);
        dragged->settings = 1u << 23;
        dragged->interactive = 1;
        dragged->dragDelay = 0;
        dragged->dragRenderMode = c.renderMode;
        s.manager.SetRootInterface(1);
        s.manager.Tick(0);
        s.Press(15, 15);
        s.manager.Tick(0);
        s.mouse.buttonRing.Skip();
        s.PointAt(100, 80);
        s.manager.Tick(0);
        ASSERT_TRUE(s.manager.DragStarted());
        s.log.clear();
        s.manager.SetScreen(ScreenSurface {context, &scale, nullptr});
        s.manager.DrawScreen(1.0f);
        EXPECT_EQ(s.log, c.log);
    }
}

} // namespace

// A container holder draws nothing, its children included, whether the holders are shown or
// not; a plain sibling is drawn either way.
TEST_F(InterfaceDraw, AContainerHolderDrawsNeitherItselfNorItsChildren)
{
    Screen s(*canvas, clip);
    ComponentPtr holder = ComponentFactory::Create(&s.store, 0, ComponentFactory::kHolderKind);
    holder->interfaceId = 1;
    holder->componentIndex = 0;
    holder->width = 100;
    holder->height = 100;
    s.tree->components.PushBack(ChildEntry { 0, holder });
    s.tree->roots.PushBack(ChildEntry { 0, holder });
    auto child = MakeHeapShared<Recording>(&s.store, &s.log, &clip);
    child->interfaceId = 1;
    child->componentIndex = 7;
    child->parentIndex = 0;
    child->width = 10;
    child->height = 10;
    holder->AsContainer()->AppendStaticChild(ChildEntry { 0, ComponentPtr(child) });
    s.Add(200, 20, 10, 10); // index 1
    s.manager.SetRootInterface(1);
    s.manager.SetScreen(ScreenSurface {context, &scale, nullptr});
    for (bool shown : { false, true }) {
        SCOPED_TRACE(shown);
        s.host.overlaysEnabled = shown;
        s.manager.Tick(0);
        canvas->SetClipRect(0, 0, 800, 600);
        s.log.clear();
        s.manager.DrawScreen(1.0f);
        EXPECT_EQ(s.log, std::vector<std::string>({ "draw 1 200,20" }));
    }
}
