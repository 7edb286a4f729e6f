// The world view and the compass: made by the factory for their kinds, the world view's black
// bars beyond the camera's largest view, the render rectangle and its factor, when it picks and
// when it offers the last pick's options again, what it does without a scene or world, and the
// compass's sprite loading and centred, turned drawing.

#include "OverlayTestSupport.h"

#include "renderer/canvas/Canvas2D.h"
#include "ui/CompassComponent.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentFactory.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/WorldViewComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <vector>

using namespace hvn;
using kiln_test::FakeWorldViewServices;
using kiln_test::PaintCall;
using kiln_test::RecordingPainter;

namespace world_view_component_test {

class ViewComponentServices final : public ComponentServices {
public:
    explicit ViewComponentServices(WorldViewServices* link) : m_link(link) {}
    void SetKeyboardFocus(FocusTarget*) override {}
    void ClearKeyboardFocus() override {}
    SharedPtr<FontFace> FaceOfFont(int32_t) override { return {}; }
    Clipboard* SystemClipboard() override { return nullptr; }
    void PointerPosition(int32_t& x, int32_t& y) override { x = y = 0; }
    bool PendingPress(int32_t&, int32_t&) override { return false; }
    int32_t WheelNotches() const override { return 0; }
    int32_t CanvasHeight() const override { return 768; }
    // The one override that leads anywhere; the others give neutral answers, apart from the fixed
    // canvas height of 768.
    WorldViewServices* WorldViewLink() override { return m_link; }

private:
    // Borrowed, so the linked services must outlive this object.
    WorldViewServices* m_link;
};

// Gives the store nothing to load, so the components in these tests come from the factory calls in
// Make.
ComponentPtr NoViewRecords(InterfaceStore*, uint8_t, uint16_t) { return {}; }

// Member order matters: the services are built before the object that points to them, and the
// record table before the store that takes its address. Destruction runs the other way round.
struct ViewFixture {
    ViewFixture()
        : componentServices(&services)
        , store(&records, NoViewRecords)
    {
        store.SetServices(&componentServices);
    }
    // No layout runs in these tests, so the computed size is set by hand together with the plain
    // one. A null result from the factory is passed on for the caller to check.
    ComponentPtr Make(uint8_t type, uint16_t kind, int32_t width, int32_t height)
    {
        ComponentPtr c = ComponentFactory::Create(&store, type, kind);
        if (c) {
            c->computedWidth = c->width = width;
            c->computedHeight = c->height = height;
        }
        return c;
    }
    // The cast is unchecked and holds just for components the factory made as world views, that is
    // type 0 with kind 1337 or 1403.
    WorldViewComponent& View(const ComponentPtr& c) { return static_cast<WorldViewComponent&>(*c); }

    FakeWorldViewServices services;
    ViewComponentServices componentServices;
    InterfaceRecordTable records;
    InterfaceStore store;
    RecordingPainter painter;
};

// The kind takes effect only together with the right type: 1337 and 1403 need type 0, and 1339
// needs type 5. Other pairs give the ordinary class of the type, such as a graphic for type 5 with
// kind 1337.
TEST(WorldViewComponentTest, FactoryMakesTheWorldViewAndTheCompassForTheirKindsAndTypes)
{
    struct Case {
        uint8_t type;
        uint16_t kind;
        std::type_index made;
    };
    const Case cases[] = {
        { 0, 1337, typeid(WorldViewComponent) },  { 0, 1403, typeid(WorldViewComponent) },
        { 5, 1337, typeid(GraphicComponent) },    { 11, 1403, typeid(PanelComponent) },
        { 5, 1339, typeid(CompassComponent) },    { 4, 1339, typeid(TextComponent) },
        { 0, 1339, typeid(ContainerComponent) },
    };
    ViewFixture f;
    for (const Case& row : cases) {
        const ComponentPtr c = f.Make(row.type, row.kind, 10, 10);
        ASSERT_TRUE(c) << row.kind;
        // Applied to a reference to a polymorphic object, typeid yields the class actually made
        // and not Component.
        const Component& made = *c;
        EXPECT_EQ(std::type_index(typeid(made)), row.made) << int(row.type) << " " << row.kind;
        EXPECT_EQ(c->contentKind, row.kind);
    }
    // The world view knows itself: the last tick hands the interface manager a reference of it.
    const ComponentPtr view = f.Make(0, 1403, 10, 10);
    // The final argument of 1 marks the last tick, the one on which the view registers itself with
    // the services.
    view->Update(0, 0, false, false, false, 1);
    EXPECT_EQ(f.services.currentView.Get(), view.Get());
    EXPECT_TRUE(GraphicComponent::IsPlainGraphic(*f.Make(5, 1337, 1, 1)));
    // The compass shares type 5 with graphics but must not be treated as a plain one.
    EXPECT_FALSE(GraphicComponent::IsPlainGraphic(*f.Make(5, 1339, 1, 1)));
}

// Each bar is half the excess, rounded down, so an odd excess leaves one more pixel visible than
// the largest view: 1000 - 2 * 117 = 766. The 4096 keeps the other axis from ever having an
// excess.
TEST(WorldViewComponentTest, BarsMaskTheExcessOverTheLargestView)
{
    struct Case {
        int32_t width;
        int32_t height;
        int32_t maxWidth;
        int32_t maxHeight;
        std::vector<std::array<int32_t, 4>> fills;
    };
    const std::vector<Case> cases = {
        // Excess 235: 117 on the left, 117 on the right from x + 883.
        { 1000, 500, 765, 4096, { { 10, 20, 117, 500 }, { 10 + 883, 20, 117, 500 } } },
        // Excess 1: no bar on either side.
        { 766, 500, 765, 4096, {} },
        // Excess 3 across: 1 at the left, 1 at the right.
        { 768, 500, 765, 4096, { { 10, 20, 1, 500 }, { 10 + 767, 20, 1, 500 } } },
        { 400, 600, 4096, 500, { { 10, 20, 400, 50 }, { 10, 20 + 550, 400, 50 } } },
        { 400, 300, 4096, 500, {} },
    };
    for (const Case& row : cases) {
        ViewFixture f;
        f.services.maxWidth = row.maxWidth;
        f.services.maxHeight = row.maxHeight;
        const ComponentPtr c = f.Make(0, 1337, row.width, row.height);
        // Update is what passes the rectangle on to the scene, which the width check at the end of
        // the loop reads.
        c->Update(10, 20, false, false, false, 0);
        f.View(c).DrawWith(f.painter, 10, 20);
        const std::vector<PaintCall> fills = f.painter.Of(PaintCall::Fill);
        ASSERT_EQ(fills.size(), row.fills.size()) << row.width << "x" << row.height;
        for (size_t i = 0; i < fills.size(); ++i) {
            EXPECT_EQ((std::array<int32_t, 4> { fills[i].a, fills[i].b, fills[i].c, fills[i].d }), row.fills[i]) << i;
            EXPECT_EQ(fills[i].colour, 0x000000ffu);
        }
        EXPECT_EQ(f.services.worldViewDrawn, 1);
        EXPECT_EQ(f.services.sceneRect.width, row.width);
    }
}

// Position and size are both multiplied and the fraction is cut off: at 0.5 a size of 401 x 301
// becomes 200 x 150, and (10, 20) becomes (5, 10).
TEST(WorldViewComponentTest, RenderFactorScalesTheWorldRectangle)
{
    struct Case {
        float factor;
        ViewRect rect;
    };
    const Case cases[] = { { 1.0f, { 10, 20, 401, 301 } }, { 0.5f, { 5, 10, 200, 150 } } };
    for (const Case& row : cases) {
        ViewFixture f;
        f.services.renderFactor = row.factor;
        const ComponentPtr c = f.Make(0, 1337, 401, 301);
        f.View(c).DrawWith(f.painter, 10, 20);
        ASSERT_EQ(f.services.renders.size(), 1u);
        const ViewRect& r = f.services.renders[0];
        EXPECT_EQ((std::array<int32_t, 4> { r.x, r.y, r.width, r.height }),
                  (std::array<int32_t, 4> { row.rect.x, row.rect.y, row.rect.width, row.rect.height }))
            << row.factor;
    }
}

// Pending drawing may be thrown away when the view covers the whole canvas and the world was drawn
// before. Starting at x = 1, being 1000 wide or having no earlier world means something could
// still show, so it is flushed instead.
TEST(WorldViewComponentTest, PendingWorkDiscardedOnlyUnderAFullWindowWorld)
{
    struct Case {
        int32_t x;
        int32_t width;
        bool drawnBefore;
        bool discarded;
    };
    const Case cases[] = {
        { 0, 1024, true, true }, { 0, 1024, false, false }, { 1, 1024, true, false }, { 0, 1000, true, false },
    };
    for (const Case& row : cases) {
        ViewFixture f;
        f.services.sceneWorldDrawn = row.drawnBefore;
        const ComponentPtr c = f.Make(0, 1337, row.width, 768);
        f.View(c).DrawWith(f.painter, row.x, 0);
        ASSERT_FALSE(f.painter.calls.empty());
        // Looks at the very first call, because the pending work has to be dealt with ahead of
        // anything the view draws itself. The pointer difference prints the row's number on
        // failure.
        EXPECT_EQ(f.painter.calls[0].kind, row.discarded ? PaintCall::Discard : PaintCall::Flush) << &row - cases;
    }
}

// Three separate fixtures, from least to most drawn. With the switch off or no scene the painter
// gets no calls and the drawn counter stays 0; without a world the bars still appear and the
// counter goes up.
TEST(WorldViewComponentTest, WithoutSwitchSceneOrWorld)
{
    ViewFixture off;
    off.services.worldViewSwitch = false;
    // Set beforehand so that the check below shows the flag being cleared, not merely left alone.
    off.services.sceneWorldDrawn = true;
    // A view 100 wide would get two bars of 45 here, so an empty call list proves that drawing
    // stopped before the bars.
    off.services.maxWidth = 10;
    ComponentPtr c = off.Make(0, 1337, 100, 100);
    c->Update(0, 0, false, false, false, 0);
    off.View(c).DrawWith(off.painter, 0, 0);
    EXPECT_FALSE(off.services.sceneWorldDrawn);
    EXPECT_TRUE(off.painter.calls.empty());
    EXPECT_EQ(off.services.worldViewDrawn, 0);

    ViewFixture noScene;
    noScene.services.hasScene = false;
    noScene.services.maxWidth = 10;
    c = noScene.Make(0, 1337, 100, 100);
    c->Update(0, 0, false, false, false, 0);
    noScene.View(c).DrawWith(noScene.painter, 0, 0);
    EXPECT_TRUE(noScene.painter.calls.empty());
    EXPECT_EQ(noScene.services.worldViewDrawn, 0);

    // A scene without a loaded world: no render, only the bars, and the flag is set.
    ViewFixture noWorld;
    noWorld.services.worldLoaded = false;
    noWorld.services.maxWidth = 10;
    c = noWorld.Make(0, 1337, 100, 100);
    c->Update(0, 0, false, false, false, 0);
    noWorld.View(c).DrawWith(noWorld.painter, 0, 0);
    EXPECT_TRUE(noWorld.services.renders.empty());
    EXPECT_EQ(noWorld.painter.Of(PaintCall::Fill).size(), 2u);
    EXPECT_EQ(noWorld.services.worldViewDrawn, 1);
}

// The fifth argument of Update says that the pointer is over the view, and the sixth marks the
// last tick. An update over the view leads either to a new pick or to offering the old one's
// options again, so the two counters show which way it went.
TEST(WorldViewComponentTest, PicksOnlyWhenThePointerMovedOrOnTheLastTick)
{
    ViewFixture f;
    const ComponentPtr c = f.Make(0, 1337, 400, 300);
    f.services.pointerQueued = true;
    f.services.pointerX = 300.0f;
    f.services.pointerY = 200.0f;
    // Moved: pick at the canvas point (half the window's) relative to the component.
    c->Update(100, 50, false, false, true, 0);
    ASSERT_EQ(f.services.picks.size(), 1u);
    // 300 and 200 in the window are 150 and 100 on the canvas; less the view's corner (100, 50)
    // this leaves (50, 50).
    EXPECT_EQ(f.services.picks[0].x, 50);
    EXPECT_EQ(f.services.picks[0].y, 50);
    EXPECT_EQ(f.services.picks[0].width, 400);
    EXPECT_EQ(f.services.picks[0].height, 300);
    EXPECT_EQ(f.services.optionsOffered, 0);
    // Not moved: the last pick's options again.
    c->Update(100, 50, false, false, true, 0);
    EXPECT_EQ(f.services.picks.size(), 1u);
    EXPECT_EQ(f.services.optionsOffered, 1);
    // The last tick picks whether or not the pointer moved.
    c->Update(100, 50, false, false, true, 1);
    EXPECT_EQ(f.services.picks.size(), 2u);
    // No snapshot queued: nothing moved.
    f.services.pointerQueued = false;
    // The position differs from the last one, yet without a queued snapshot it is not looked at
    // and the old options are offered.
    f.services.pointerX = 10.0f;
    c->Update(100, 50, false, false, true, 0);
    EXPECT_EQ(f.services.picks.size(), 2u);
    EXPECT_EQ(f.services.optionsOffered, 2);
}

// An open menu prevents both picking and offering, even on the last tick, and keeps the highlight
// once per update. With the menu closed, a pointer outside the view has the same effect on picks
// and options.
TEST(WorldViewComponentTest, NoPickWithTheMenuOpenOrThePointerElsewhere)
{
    ViewFixture f;
    const ComponentPtr c = f.Make(0, 1337, 400, 300);
    f.services.pointerQueued = true;
    f.services.pointerX = 300.0f;
    f.services.menuOpen = true;
    c->Update(100, 50, false, false, true, 0);
    c->Update(100, 50, false, false, true, 1);
    EXPECT_TRUE(f.services.picks.empty());
    EXPECT_EQ(f.services.optionsOffered, 0);
    EXPECT_EQ(f.services.highlightsKept, 2);

    f.services.menuOpen = false;
    c->Update(100, 50, false, false, false, 1);
    EXPECT_TRUE(f.services.picks.empty());
    EXPECT_EQ(f.services.optionsOffered, 0);
    // The view rectangle reaches the scene manager either way.
    EXPECT_EQ(f.services.sceneRect.x, 100);
    EXPECT_EQ(f.services.sceneRect.y, 50);
}

TEST(WorldViewComponentTest, OverlayGetsTheViewAndIsEmptiedAfterTheFrame)
{
    ViewFixture f;
    kiln_test::FakeOverlayHost overlayHost;
    kiln_test::FakeIconHost iconHost;
    EntityOverlay overlay(overlayHost);
    // The pass refers to the overlay, so the overlay is made first; both must outlive the draw
    // calls made through the services.
    OverheadIconPass pass(iconHost, overlay);
    f.services.overlay = &overlay;
    f.services.iconPass = &pass;
    OverlayCharacter a;
    // With the identity camera this point falls in the middle of the view: 100 + 400 / 2 = 300 and
    // 50 + 300 / 2 = 200.
    a.position = { 0.0f, 0.0f, 0.5f };
    a.camera = &kiln_test::IdentityCamera();
    a.overheadText.AssignCString("hey");
    // Two identical characters land on the same spot, which forces the overlay to move the second
    // text.
    f.services.characters = { a, a };
    const ComponentPtr c = f.Make(0, 1337, 400, 300);
    f.View(c).DrawWith(f.painter, 100, 50);
    EXPECT_EQ(overlay.textHeight, 12);
    EXPECT_EQ(pass.Viewport().x, 100);
    ASSERT_EQ(overlayHost.overheadTexts.size(), 2u);
    // Head at (300, 200) inside the view at (100, 50); the second text 2 pixels below the first.
    EXPECT_EQ(overlayHost.overheadTexts[0].x, 300);
    EXPECT_EQ(overlayHost.overheadTexts[1].y, overlayHost.overheadTexts[0].y + 12);
    // Left-over placements would push the next frame's texts further down, although nothing had
    // moved.
    EXPECT_TRUE(overlay.PlacedTexts().empty());
    // The next frame places its texts afresh.
    f.View(c).DrawWith(f.painter, 100, 50);
    // The host's list keeps growing, so index 2 is the first text of the second frame.
    EXPECT_EQ(overlayHost.overheadTexts[2].y, overlayHost.overheadTexts[0].y);
}

// The 32 x 32 sprite is centred on the 20 x 20 box: the centre (110, 210) less and plus 16 gives
// the corners (94, 194) and (126, 226). The quad's values are corners, unlike the width and height
// of a fill.
TEST(WorldViewComponentTest, CompassDrawnCentredAndTurnedByTheYaw)
{
    ViewFixture f;
    f.services.cameraYaw = 1.25f;
    const ComponentPtr c = f.Make(5, 1339, 20, 20);
    auto& compass = static_cast<CompassComponent&>(*c);
    compass.DrawWith(f.painter, 100, 200);
    EXPECT_TRUE(f.painter.calls.empty()) << "nothing before the sprite is loaded";
    c->Update(100, 200, false, false, false, 0);
    ASSERT_TRUE(compass.CompassSprite());
    compass.DrawWith(f.painter, 100, 200);
    const std::vector<PaintCall> quads = f.painter.Of(PaintCall::RotatedQuad);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ((std::array<int32_t, 4> { quads[0].a, quads[0].b, quads[0].c, quads[0].d }),
              (std::array<int32_t, 4> { 94, 194, 126, 226 }));
    EXPECT_EQ(quads[0].colour, 0xffffffffu);
    EXPECT_FLOAT_EQ(quads[0].angle, 1.25f);
    // Loaded: no more fetches.
    c->Update(100, 200, false, false, false, 0);
    EXPECT_EQ(f.services.compassLoads, 1);
    // Without a camera yaw nothing is drawn.
    f.services.hasCamera = false;
    RecordingPainter none;
    compass.DrawWith(none, 100, 200);
    EXPECT_TRUE(none.calls.empty());
}

// Update asks for the sprite as long as it holds no loaded one. Two failed tries, one success and
// one more after the drop make four loads.
TEST(WorldViewComponentTest, CompassRetriesUntilTheSpriteArrivesAndAfterItIsDropped)
{
    ViewFixture f;
    f.services.compassReady = false;
    const ComponentPtr c = f.Make(5, 1339, 32, 16);
    auto& compass = static_cast<CompassComponent&>(*c);
    c->Update(0, 0, false, false, false, 0);
    c->Update(0, 0, false, false, false, 0);
    EXPECT_EQ(f.services.compassLoads, 2);
    EXPECT_FALSE(compass.CompassSprite());
    f.services.compassReady = true;
    c->Update(0, 0, false, false, false, 0);
    ASSERT_TRUE(compass.CompassSprite());
    compass.DrawWith(f.painter, 0, 0);
    // A 32 x 32 sprite over a 32 x 16 box: centred vertically only.
    const std::vector<PaintCall> quads = f.painter.Of(PaintCall::RotatedQuad);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].a, 0);
    // The sprite is 16 taller than the box, so half of that lies above it: (16 - 32) / 2 = -8.
    EXPECT_EQ(quads[0].b, -8);
    // The atlas dropped the entry: fetched again.
    f.services.compassSprite.loaded = false;
    c->Update(0, 0, false, false, false, 0);
    EXPECT_EQ(f.services.compassLoads, 4);
}

// Records what the world view asks the walk to draw.
class WorldViewChildLog final : public ChildDrawer {
public:
    // Logs the number of children, the origin and the clip size; the unnamed arguments do not
    // matter to the test.
    void DrawChildren(const Vector<ChildEntry>& list, int32_t originX, int32_t originY, int32_t, int32_t,
                      int32_t clipWidth, int32_t clipHeight, float) override
    {
        log.push_back("children " + std::to_string(list.Size()) + " at " + std::to_string(originX) + ","
                      + std::to_string(originY) + " " + std::to_string(clipWidth) + "x" + std::to_string(clipHeight));
    }
    void DrawOpenInterface(int32_t uid, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override
    {
        log.push_back("open " + std::to_string(uid));
    }
    std::vector<std::string> log;
};

TEST(WorldViewComponentTest, AWorldViewLayerDrawsWhatItHoldsOverTheWorld)
{
    // A root laid out as a world view holds the game screen's panels: dropping them would leave
    // the screen without its interface.
    ViewFixture f;
    // Switched off the view draws no world and leaves the canvas alone.
    f.services.worldViewSwitch = false;
    const ComponentPtr view = f.Make(0, 1337, 800, 600);
    // Interface 9 and index 0 give the uid 9 << 16 = 589824 that appears in the expected log.
    view->interfaceId = 9;
    view->componentIndex = 0;
    WorldViewChildLog children;
    // DrawPass needs a canvas reference, but no Canvas2D is constructed in this storage. The test
    // therefore depends on the switched-off path never using the canvas.
    alignas(Canvas2D) unsigned char unused[sizeof(Canvas2D)] = {};
    DrawPass pass { *reinterpret_cast<Canvas2D*>(unused), children };
    view->Draw(pass, 10, 20, 1.0f);
    // The view asks for two child lists, both empty here, and then for the interface opened on it,
    // in that order and with its own box as the clip.
    EXPECT_EQ(children.log, (std::vector<std::string> { "children 0 at 10,20 800x600", "children 0 at 10,20 800x600",
                                                        "open " + std::to_string(9 << 16) }));
}

} // namespace world_view_component_test
