// The world map component and its overview: one state per link, replaced by each new component
// and destroyed with any; hover triggers and options; clicks that report, teleport or start a
// drag; the overview's fit and drag.

#include "ManagerTestSupport.h"
#include "WorldMapTestSupport.h"

#include "ui/ComponentFactory.h"
#include "ui/ComponentServices.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/WorldMapOverviewComponent.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::FakeWorldMapServices;

namespace {

class MapServices final : public ComponentServices {
public:
    explicit MapServices(WorldMapLink* link) : m_link(link) {}
    void SetKeyboardFocus(FocusTarget*) override {}
    void ClearKeyboardFocus() override {}
    SharedPtr<FontFace> FaceOfFont(int32_t) override { return {}; }
    Clipboard* SystemClipboard() override { return nullptr; }
    void PointerPosition(int32_t& x, int32_t& y) override { x = y = 0; }
    bool PendingPress(int32_t&, int32_t&) override { return false; }
    int32_t WheelNotches() const override { return 0; }
    int32_t CanvasHeight() const override { return 600; }
    WorldMapLink* MapLink() override { return m_link; }

private:
    WorldMapLink* m_link;
};

ComponentPtr NoRecords(InterfaceStore*, uint8_t, uint16_t) { return {}; }

// A world map component 200 x 200 at (100, 50) over a loaded area 192 x 192 tiles whose section
// maps map (0, 0) to world (3200, 3200); scale 2 (one pixel per tile), centred on (64, 64).
struct MapFixture {
    MapFixture()
        : link(services, nullptr)
        , componentServices(&link)
        , store(&records, NoRecords)
    {
        store.SetServices(&componentServices);
        services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 128, 128, 3200, 3200));
        services.player = { 0, 3210, 3210 };
        map = Make(ComponentFactory::kWorldMapKind);
        State().SelectArea(1);
        kiln_test::LoadToReady(State());
        State().scale = State().targetScale = 2.0f;
        State().centreX = State().targetCentreX = 64;
        State().centreZ = State().targetCentreZ = 64;
    }
    ComponentPtr Make(uint16_t kind)
    {
        ComponentPtr c = ComponentFactory::Create(&store, 0, kind);
        c->computedWidth = c->width = 200;
        c->computedHeight = c->height = 200;
        return c;
    }
    WorldMapState& State() { return *link.State(); }
    // One update at the pointer position.
    void Update(int32_t mx, int32_t my, bool clicked, bool held, bool hovered = true)
    {
        services.pointerX = mx;
        services.pointerY = my;
        map->Update(100, 50, clicked, held, hovered, 0);
    }

    FakeWorldMapServices services;
    WorldMapLink link;
    MapServices componentServices;
    InterfaceRecordTable records;
    InterfaceStore store;
    ComponentPtr map;
};

} // namespace

TEST(WorldMapComponent, EachNewComponentReplacesTheStateAndAnyDestructionEndsIt)
{
    MapFixture f;
    ASSERT_NE(dynamic_cast<WorldMapComponent*>(f.map.Get()), nullptr);
    EXPECT_EQ(dynamic_cast<WorldMapComponent*>(f.map.Get())->clickedPosition.level, -1);
    WorldMapState* first = f.link.State();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->loadStage, 8);

    ComponentPtr second = f.Make(ComponentFactory::kWorldMapKind);
    ASSERT_NE(f.link.State(), nullptr);
    EXPECT_EQ(f.link.State()->loadStage, 0) << "a fresh state";

    second = ComponentPtr();
    EXPECT_EQ(f.link.State(), nullptr) << "destroying either component destroys the state";
    // The remaining component updates and draws nothing.
    f.Update(150, 150, true, true);
    EXPECT_EQ(f.link.dragState, 0);

    // Other types of the kinds stay plain components.
    ComponentPtr text = ComponentFactory::Create(&f.store, 4, ComponentFactory::kWorldMapKind);
    EXPECT_EQ(dynamic_cast<WorldMapComponent*>(text.Get()), nullptr);
    ComponentPtr overview = f.Make(ComponentFactory::kWorldMapOverviewKind);
    EXPECT_NE(dynamic_cast<WorldMapOverviewComponent*>(overview.Get()), nullptr);
}

TEST(WorldMapComponent, PressAndReleaseRunsThePendingActionUnlessMoved)
{
    for (bool move : { false, true }) {
        MapFixture f;
        f.services.menuHasOptions = true;
        f.Update(150, 150, true, true);
        EXPECT_EQ(f.link.dragState, 1);
        f.Update(move ? 151 : 150, 150, false, true);
        EXPECT_EQ(f.link.dragState, move ? 2 : 1);
        f.Update(151, 150, false, false);
        EXPECT_EQ(f.link.dragState, 0);
        using Points = std::vector<std::pair<float, float>>;
        const Points expected = move ? Points {} : Points { { 150.0f, 150.0f } };
        EXPECT_EQ(f.services.menuActions, expected);
    }
}

TEST(WorldMapComponent, DraggingOneCellMovesTheCentreEightTiles)
{
    MapFixture f;
    f.State().scale = 2.9f; // cell = ceil(11.6) = 12 pixels
    f.Update(150, 150, true, true);
    f.Update(138, 150, false, true);
    EXPECT_EQ(f.State().centreX, 72) << "left by a cell: east by 8 tiles";
    EXPECT_EQ(f.State().targetCentreX, 72);
    f.Update(138, 138, false, true);
    EXPECT_EQ(f.State().centreZ, 56) << "up by a cell: south by 8 tiles";
    // Far beyond the edge the centre stops at the last tile.
    f.Update(-5000, 5000, false, true);
    EXPECT_EQ(f.State().centreX, f.State().areaWidth - 1);
    EXPECT_EQ(f.State().centreZ, f.State().areaHeight - 1);
}

TEST(WorldMapComponent, ClicksReportTheTileOrTeleport)
{
    struct Case {
        uint32_t modifiers;
        int32_t rights;
        bool teleports;
    };
    // Pointer (146, 134): left 136, bottom 50 + 64 + 100 = 214: map tile (10, 80).
    for (const Case& c : { Case { 4, 0, false }, Case { 4, 2, true }, Case { 0, 2, false }, Case { 4, -1, false } }) {
        MapFixture f;
        f.services.modifiers = c.modifiers;
        f.services.rights = c.rights;
        f.Update(146, 134, true, true);
        const auto* component = dynamic_cast<WorldMapComponent*>(f.map.Get());
        EXPECT_EQ(component->clickedPosition, (WorldMapPosition { 0, 3210, 3280 }));
        if (c.teleports) {
            EXPECT_EQ(f.services.teleports, (std::vector<WorldMapPosition> { { 0, 3210, 3280 } }));
            EXPECT_FALSE(f.link.clickPending);
            continue;
        }
        EXPECT_TRUE(f.services.teleports.empty());
        EXPECT_TRUE(f.link.clickPending);
        f.Update(146, 134, false, false);
        if (c.rights < 0) {
            EXPECT_TRUE(f.services.messages.empty()) << "no local player: the update stops early";
            continue;
        }
        ASSERT_EQ(f.services.messages.size(), 1u);
        EXPECT_EQ(f.services.messages[0].first, 102);
        const uint32_t packed = 3210u << 14 | 3280u;
        EXPECT_EQ(f.services.messages[0].second,
                  (std::vector<uint8_t> { uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24) }));
        EXPECT_FALSE(f.link.clickPending);
    }
}

TEST(WorldMapComponent, AClickWaitsForAConnection)
{
    MapFixture f;
    f.services.connected = false;
    f.Update(146, 134, true, true);
    f.Update(146, 134, false, false);
    EXPECT_TRUE(f.link.clickPending);
    f.services.connected = true;
    f.Update(146, 134, false, false);
    EXPECT_EQ(f.services.messages.size(), 1u);
    // A click off the map starts a drag but reports nothing.
    f.Update(20, 20, true, true);
    f.Update(20, 20, false, false);
    EXPECT_EQ(f.services.messages.size(), 1u);
}

TEST(WorldMapComponent, HoverTriggersAndOptions)
{
    MapFixture f;
    WorldMapState& s = f.State();
    s.elementDisabled.assign(100, 0);
    s.AddElement(0, 1, 1, 7);
    s.AddElement(0, 2, 2, 8);
    f.services.elementDefinitions[7].category = 70;
    f.services.elementDefinitions[7].options[0].AssignCString("Look");
    f.services.elementDefinitions[7].options[3].AssignCString("Travel");
    f.services.elementDefinitions[8].category = 80;
    // Overlapping rectangles; element 8 not drawn yet, so it does not react.
    s.elements[0] = { 10, 10, 20, 20, 0, 0, 0, 1, 1, 7 };
    s.elements[1] = { 20, 20, 20, 20, 0, 1, 0, 2, 2, 8 };
    f.Update(25, 25, false, false);
    using kiln_test::Trigger;
    EXPECT_EQ(f.services.triggers, (std::vector<Trigger> { { 15, 7, 70, 25, 25 }, { 17, 7, 70, 25, 25 } }));
    EXPECT_EQ(f.services.options, (std::vector<kiln_test::Option> { { "Travel", 4, 7, 70 }, { "Look", 1, 7, 70 } }));

    f.services.triggers.clear();
    s.elements[1].notHoverable = 0;
    f.Update(30, 30, false, false);
    EXPECT_EQ(f.services.triggers, (std::vector<Trigger> { { 15, 8, 80, 30, 30 }, { 17, 8, 80, 30, 30 } }))
        << "the later element gets trigger 17";
    f.services.triggers.clear();
    f.Update(35, 35, false, false);
    EXPECT_EQ(f.services.triggers, (std::vector<Trigger> { { 16, 7, 70, 35, 35 }, { 17, 8, 80, 35, 35 } }));
    f.services.triggers.clear();
    f.Update(41, 41, false, false);
    EXPECT_EQ(f.services.triggers, (std::vector<Trigger> { { 16, 8, 80, 41, 41 } }));
}

TEST(WorldMapComponent, UpdatesDriveOneLoadingStepEach)
{
    MapFixture f;
    f.State().Reset(true);
    ASSERT_EQ(f.State().loadStage, 0);
    f.Update(0, 0, false, false);
    EXPECT_EQ(f.State().loadStage, 1);
    f.Update(0, 0, false, false);
    EXPECT_EQ(f.State().loadStage, 2);
    // No local player: nothing loads.
    f.services.hasPlayer = false;
    f.Update(0, 0, false, false);
    EXPECT_EQ(f.State().loadStage, 2);
}

TEST(WorldMapOverview, FitAndDrag)
{
    EXPECT_EQ(WorldMapOverviewComponent::Fit(512, 256, 100, 100), (WorldMapOverviewFit { 0, 25, 100, 50 }));
    EXPECT_EQ(WorldMapOverviewComponent::Fit(256, 512, 100, 100), (WorldMapOverviewFit { 25, 0, 50, 100 }));
    EXPECT_EQ(WorldMapOverviewComponent::Fit(0, 512, 100, 100), (WorldMapOverviewFit {}));

    MapFixture f;
    WorldMapState& s = f.State();
    s.areaWidth = 512;
    s.areaHeight = 256;
    int32_t x = 0, z = 0;
    // Twice as wide as high in a square: the image's top edge lies a quarter down.
    WorldMapOverviewComponent::TargetOf(s, 0.5f, 0.25f, x, z);
    EXPECT_EQ(x, 256);
    EXPECT_EQ(z, 256);
    WorldMapOverviewComponent::TargetOf(s, 0.5f, 0.75f, x, z);
    EXPECT_EQ(z, 0);
    WorldMapOverviewComponent::TargetOf(s, 1.7f, -0.5f, x, z);
    EXPECT_EQ(x, 512) << "beyond the edge: pinned to the border";
    EXPECT_EQ(z, 256);

    ComponentPtr overview = f.Make(ComponentFactory::kWorldMapOverviewKind);
    // The overview made no state of its own.
    ASSERT_EQ(&f.State(), &s);
    f.services.pointerX = 10 + 50;
    f.services.pointerY = 20 + 100;
    overview->Update(10, 20, false, true, true, 0);
    EXPECT_EQ(s.centreX, 128);
    EXPECT_EQ(s.targetCentreZ, 128);
    overview->Update(10, 20, false, false, true, 0);
    // A zero-size overview does nothing.
    overview->computedWidth = 0;
    f.services.pointerX = 10;
    overview->Update(10, 20, false, true, true, 0);
    EXPECT_EQ(s.centreX, 128);
}

// The interface frame drives the map: a press on it starts the drag, the pointer held one cell
// to the left moves the centre 8 tiles east, and the first frame with the button up ends the drag
// (a drag runs no pending menu action). A press beside the map starts nothing.
TEST(WorldMapComponent, TheInterfaceFrameDrivesThePressTheDragAndTheRelease)
{
    // The link outlives the manager: the map component it holds ends the link's state when the
    // manager's tree goes.
    FakeWorldMapServices services;
    services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 128, 128, 3200, 3200));
    services.player = { 0, 3210, 3210 };
    services.menuHasOptions = true;
    WorldMapLink link(services, nullptr);
    kiln_test::ManagerFixture t;
    t.manager.SetMapLink(&link);
    // Interface 1: a 400 x 300 panel holding the map, 200 x 200 at (100, 50).
    SharedPtr<DecodedInterface> tree = kiln_test::BuildInterface(t.store, 1, { { 0, -1, 0, 0, 400, 300 } });
    ComponentPtr map = MakeRecordComponent(&t.store, 0, ComponentFactory::kWorldMapKind);
    ASSERT_NE(dynamic_cast<WorldMapComponent*>(map.Get()), nullptr);
    map->interfaceId = 1;
    map->componentIndex = 1;
    map->parentIndex = 0;
    map->x = map->computedX = 100;
    map->y = map->computedY = 50;
    map->width = map->computedWidth = 200;
    map->height = map->computedHeight = 200;
    tree->components.PushBack(ChildEntry { 0, map });
    const ComponentPtr& panel = tree->components[0].child;
    ComponentRef::IsContainer(panel)->AppendStaticChild(tree->components[1]);
    map->parent = panel;
    ASSERT_NE(link.State(), nullptr);
    WorldMapState& state = *link.State();
    state.SelectArea(1);
    kiln_test::LoadToReady(state);
    ASSERT_EQ(state.loadStage, WorldMapState::kReadyStage);
    state.scale = state.targetScale = 2.9f; // cell = ceil(11.6) = 12 pixels
    state.centreX = state.targetCentreX = 64;
    state.centreZ = state.targetCentreZ = 64;
    t.manager.SetRootInterface(1);
    t.manager.Tick(0);

    const auto frame = [&](float x, float y) {
        services.pointerX = int32_t(x);
        services.pointerY = int32_t(y);
        t.PointAt(x, y);
        t.manager.Tick(0);
    };
    // Beside the map, on the panel.
    t.Press(50, 150);
    frame(50, 150);
    t.mouse.buttonRing.Skip();
    EXPECT_EQ(link.dragState, 0);
    t.mouse.buttonHeld[0] = 0;
    frame(50, 150);

    t.Press(150, 150);
    frame(150, 150);
    t.mouse.buttonRing.Skip();
    EXPECT_EQ(link.dragState, 1);
    EXPECT_TRUE(link.clickPending) << "the press's tile waits for the first update past the drag";
    frame(138, 150);
    EXPECT_EQ(link.dragState, 2);
    EXPECT_EQ(state.centreX, 72) << "left by a cell: east by 8 tiles";
    t.mouse.buttonHeld[0] = 0;
    frame(138, 150);
    EXPECT_EQ(link.dragState, 0);
    EXPECT_EQ(state.centreX, 72);
    EXPECT_TRUE(services.menuActions.empty()) << "a drag runs no pending action";
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].first, 102);
    EXPECT_FALSE(link.clickPending);
    t.manager.SetMapLink(nullptr);
}
