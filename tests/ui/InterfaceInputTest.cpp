// Hit test, keyboard focus, target mode, option cursors and the window cursor.

#include "ManagerTestSupport.h"

#include "ui/FocusTarget.h"
#include "ui/WorldMapComponent.h"
#include "vars/KeyEvent.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;
using kiln_test::ScriptOf;

namespace {

// Root 1: a panel (0) holding two overlapping opaque buttons (1, 2), a transparent panel over
// both (3), a 10-wide line (4) and a container (5) with a child (6) where interface 5 opens.
struct HitTree : ManagerFixture {
    HitTree()
    {
        tree = kiln_test::BuildInterface(store, 1,
                                         { { 0, -1, 0, 0, 400, 300 },
                                           { 3, 0, 10, 10, 50, 50 },
                                           { 3, 0, 30, 30, 50, 50 },
                                           { 0, 0, 0, 0, 100, 100 },
                                           { 9, 0, 200, 10, 10, 10 },
                                           { 0, 0, 300, 100, 50, 50 },
                                           { 3, 5, 0, 0, 50, 50 } });
        kiln_test::BuildInterface(store, 5, { { 3, -1, 0, 0, 20, 20 } });
        for (int i : { 1, 2, 4, 6 }) {
            At(1, i)->opaque = 1;
            At(1, i)->interactive = 1;
        }
        At(5, 0)->opaque = 1;
        At(5, 0)->interactive = 1;
        manager.SetRootInterface(1);
        manager.Tick(0);
    }
    ComponentPtr Hit(float x, float y)
    {
        // Only a hit writes the hovered component.
        bool hit = manager.HitTest(tree->roots, 0, 0, 0, 0, 400, 300, x, y);
        return hit ? manager.Hovered() : ComponentPtr();
    }
    SharedPtr<DecodedInterface> tree;
};

TEST(InterfaceInput, HitTestFindsTheTopmostOpaqueComponent)
{
    HitTree t;
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(5, 1, 5, 1), false));
    struct Case {
        float x, y;
        int32_t uid;
    } cases[] = {
        { 35, 35, 1 << 16 | 2 },  // both buttons: the later one, through the transparent panel
        { 15, 15, 1 << 16 | 1 },
        { 210, 15, 1 << 16 | 4 }, // a 10-wide line is hit at x = 10 from its left edge
        { 199.9f, 15, -1 },
        { 211, 15, -1 },
        { 305, 105, 5 << 16 | 0 }, // the sub-interface first, then the container's children
        { 325, 105, 1 << 16 | 6 },
        { 79.99f, 40, 1 << 16 | 2 },
        { 80, 40, -1 },            // the right edge is outside
        { 40, 80, -1 },
    };
    for (const Case& c : cases) {
        ComponentPtr hit = t.Hit(c.x, c.y);
        EXPECT_EQ(hit ? hit->Uid() : -1, c.uid) << c.x << "," << c.y;
    }
}

// The pass visits components bottom to top and offers each hovered one's options: an opaque
// component under the pointer first drops what was collected below it (the world under a map),
// then offers its own; a transparent one adds its own over the rest. Uids are 1 << 16 | index.
TEST(InterfaceInput, AnOpaqueComponentUnderThePointerClearsWhatWasCollectedBelowIt)
{
    struct Case {
        const char* what;
        float x, y;
        std::vector<std::string> calls;
    } cases[] = {
        { "panel alone", 5, 200, { "collect 65536" } },
        { "transparent panel", 60, 90, { "collect 65536", "collect 65539" } },
        { "opaque button under the transparent panel", 15, 15,
          { "collect 65536", "clear", "collect 65537", "collect 65539" } },
        { "two opaque buttons", 35, 35,
          { "collect 65536", "clear", "collect 65537", "clear", "collect 65538", "collect 65539" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HitTree t;
        t.PointAt(c.x, c.y);
        t.host.menuCalls.clear();
        t.manager.Tick(0);
        EXPECT_EQ(t.host.menuCalls, c.calls);
    }
}

// The world map's pointer state (hover, pending click, drag) ends when an opaque component lies
// under the pointer, and only then.
TEST(InterfaceInput, AnOpaqueComponentUnderThePointerEndsTheWorldMapsPointerState)
{
    for (bool opaque : { false, true }) {
        SCOPED_TRACE(opaque ? "over an opaque button" : "over the panel alone");
        HitTree t;
        WorldMapServices services;
        WorldMapLink link(services, nullptr);
        t.manager.SetMapLink(&link);
        link.hovered = true;
        link.clickPending = true;
        link.dragState = 2;
        t.PointAt(opaque ? 15.0f : 5.0f, opaque ? 15.0f : 200.0f);
        t.manager.Tick(0);
        EXPECT_EQ(link.hovered, !opaque);
        EXPECT_EQ(link.clickPending, !opaque);
        EXPECT_EQ(link.dragState, opaque ? 0 : 2);
        t.manager.SetMapLink(nullptr);
    }
}

class Focusable : public TextInputComponent {
public:
    explicit Focusable(InterfaceStore* s) : TextInputComponent(s, 0) {}
    ComponentPtr GetOwner() override { return self.Lock(); }
    bool IsOwner(const ComponentPtr& c) override { return c.Get() == this; }
    void OnFocusLost() override { ++lost; }
    void OnFocusGained() override { ++gained; }
    bool ContainsPoint(int32_t, int32_t) override { return false; }
    bool HandleKeyEvent(const KeyEvent& e) override
    {
        seen.push_back(e.key == -1 ? e.character : e.key);
        return seen.size() != refuseAt;
    }
    bool WantsTextInput() override { return true; }
    FocusTarget* AsFocusTarget() override { return this; }

    ComponentWeakPtr self;
    int lost = 0;
    int gained = 0;
    std::vector<int32_t> seen;
    size_t refuseAt = 0;
};

TEST(InterfaceInput, FocusFollowsItsComponentAndRefusedKeysAreHeld)
{
    HitTree t;
    auto input = MakeHeapShared<Focusable>(&t.store);
    input->self = ComponentPtr(input);
    t.manager.SetKeyboardFocus(input.Get());
    EXPECT_EQ(input->gained, 1);
    EXPECT_EQ(t.manager.FocusOwner(), input.Get());

    // Key 1 at time 5, typed 'a' at time 5, key 2 at time 6: the key goes first; the second is refused.
    input->refuseAt = 2;
    t.keyboard.keyRing.Write(KeyEvent { 1, 0, 0, 0, 5 });
    t.keyboard.keyRing.Write(KeyEvent { 2, 0, 0, 0, 6 });
    t.keyboard.characterRing.Write(KeyEvent { -1, 'a', 0, 0, 5 });
    t.keyboard.tick[2] = 1;
    t.manager.Tick(0);
    EXPECT_EQ(input->seen, std::vector<int32_t>({ 1, 'a' }));
    EXPECT_EQ(t.manager.HeldKeyEvent().character, 'a');
    EXPECT_EQ(t.manager.HeldKeyCountdown(), 50);
    ASSERT_EQ(t.manager.KeyList().Size(), 1u);
    EXPECT_EQ(t.manager.KeyList()[0].key, 2);
    EXPECT_TRUE(t.manager.CharacterList().IsEmpty());

    // A component that goes away takes the focus with it, without a focus-lost call.
    Focusable* raw = input.Get();
    input.Reset();
    EXPECT_EQ(t.manager.FocusOwner(), nullptr);
    (void)raw;
}

TEST(InterfaceInput, TargetModeHooksVerbAndCursor)
{
    HitTree t;
    ComponentPtr c = t.At(1, 1);
    c->settings = 0x3f800;
    c->targetVerb = "   ";
    c->targetModeCursor = 12;
    c->targetModeValue = Component::kUnset;
    kiln_test::GiveHook(c, 15);
    kiln_test::GiveHook(c, 16);
    const String name("Fire");
    t.manager.EnterTargetMode(c, &name);
    EXPECT_TRUE(t.manager.TargetModeActive());
    EXPECT_EQ(t.manager.CursorToShow(), 12);
    EXPECT_EQ(t.manager.GetTargetVerb(*c), String());
    c->targetVerb = " Cast on\t";
    EXPECT_EQ(t.manager.GetTargetVerb(*c), String(" Cast on\t"));
    c->settings = 0;
    EXPECT_EQ(t.manager.GetTargetVerb(*c), String());

    // Every mode change ends target mode (35 closes nothing).
    t.manager.OnAppModeChange(30, 35);
    EXPECT_FALSE(t.manager.TargetModeActive());
    EXPECT_EQ(t.manager.CursorToShow(), -1);
    ASSERT_EQ(t.manager.MainList().Size(), 2u);
    EXPECT_EQ(t.manager.MainList().Requests()[0].scriptId, ScriptOf(15, 1));
    EXPECT_EQ(t.manager.MainList().Requests()[1].scriptId, ScriptOf(16, 1));
}

TEST(InterfaceInput, OptionCursors)
{
    HitTree t;
    ComponentPtr c = t.At(1, 1);
    c->optionCursors.PushBack(40);
    c->optionCursors.PushBack(41);
    // Without a hook block the option's cursor counts even when its bit is clear.
    EXPECT_EQ(t.manager.GetOpCursor(*c, 1), 41);
    EXPECT_EQ(t.manager.GetOpCursor(*c, 2), -1);
    kiln_test::GiveHook(c, 0);
    EXPECT_EQ(t.manager.GetOpCursor(*c, 1), -1);
    c->settings = 1u << 2;
    EXPECT_EQ(t.manager.GetOpCursor(*c, 1), 41);
    c->settings = 0;
    kiln_test::GiveHook(c, 38);
    EXPECT_EQ(t.manager.GetOpCursor(*c, 0), 40);
}

TEST(InterfaceInput, CursorFromImagesPendingAndOutsideTheCanvas)
{
    HitTree t;
    CursorImage image;
    image.width = 8;
    image.height = 4;
    image.hotX = 20;
    image.hotY = -3;
    image.pixels.assign(32, 0xff0000ffu);
    t.host.cursors[3] = image;
    t.PointAt(10, 10);

    t.host.cursorPending = true;
    t.manager.UpdateCursor(3);
    EXPECT_EQ(t.manager.CurrentCursor(), -1);
    EXPECT_TRUE(t.host.cursorsSet.empty());

    t.host.cursorPending = false;
    t.manager.UpdateCursor(3);
    EXPECT_EQ(t.manager.CurrentCursor(), 3);
    ASSERT_EQ(t.host.cursorsSet.size(), 1u);
    // The hot spot stays inside the image.
    EXPECT_EQ(t.host.cursorsSet[0].hotX, 7);
    EXPECT_EQ(t.host.cursorsSet[0].hotY, 0);
    t.manager.UpdateCursor(3);
    EXPECT_EQ(t.host.cursorsSet.size(), 1u);

    // Leaving the canvas resets to the arrow once.
    t.PointAt(-1, 10);
    t.manager.UpdateCursor(3);
    t.manager.UpdateCursor(3);
    EXPECT_EQ(t.host.arrows, 1);
    EXPECT_EQ(t.manager.CurrentCursor(), -1);
}

} // namespace
