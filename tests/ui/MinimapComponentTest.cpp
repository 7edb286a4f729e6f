// The minimap component: made by the factory for its kind, the black box of mode 2, the map
// view made on the first drawn frame for the component's size, the centre of "mc" shown in the
// component, the focus it hands the map view, and the wheel zoom and the tile option while the
// pointer is over it.

#include "ui/MinimapTestSupport.h"

#include "definitions/MapElementDefinition.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentFactory.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/MinimapComponent.h"
#include "ui/MinimapServices.h"
#include "ui/OverlayPainter.h"

#include <gtest/gtest.h>

#include <array>
#include <numbers>
#include <typeindex>
#include <vector>

using namespace hvn;

namespace minimap_component_test {

// Definitions, scene and areas with nothing in them: the map view finds no square to draw.
class MinimapEmptyDefinitions final : public MapDefinitionSource {
public:
    bool FindObject(int32_t, int32_t, MapObjectTraits&) override { return false; }
    bool FindMapScene(int32_t, MapSceneTraits&) override { return false; }
    bool GetSprite(int32_t, MapSceneSprite&) override { return false; }
    SharedRef<MapElementDefinition> FindElement(int32_t) override { return {}; }
    VariableReader* Variables() override { return nullptr; }
    SharedRef<MapElementDefinition> ResolveTransform(const MapElementDefinition&) override { return {}; }
    bool GetElementSprite(const MapElementDefinition&, MapSceneSprite&) override { return false; }
};

// Counts rotated quads and ignores all other drawing. With an empty scene, a drawn frame makes one
// such quad, the buffer being turned into "mc", so the count tells whether the map was composed.
class MinimapCountingCanvas final : public MapCanvas {
public:
    void BeginTarget(FrameBuffer*, int32_t) override {}
    void EndTarget() override {}
    void DrawLine(uint32_t, float, float, float, float, float) override {}
    void DrawSprite(const MapSceneSprite&, int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
    void DrawRotatedQuad(GpuTexture*, int32_t, int32_t, int32_t, int32_t, float, float, float, float, uint32_t,
                         float, float, float) override
    {
        ++rotatedQuads;
    }
    void FillPolygon(std::span<const Point>, std::span<const int32_t>, uint32_t) override {}
    void Flush() override {}
    int rotatedQuads = 0;
};

class MinimapEmptyScene final : public MapSceneSource {
public:
    Cell GetCell(int32_t, int32_t) override { return Cell::Empty; }
    MapDrawableStatus Terrain(int32_t, int32_t) override { return {}; }
    void RenderTerrain(int32_t, int32_t, int32_t, const RenderView&) override {}
    bool CollectEntityIcons(int32_t, int32_t, std::vector<MapEntityIcon>&) override { return true; }
    std::span<const MapPlacement> Placements(int32_t, int32_t) override { return {}; }
    MapDrawableStatus Bucket(int32_t, int32_t, int32_t, int32_t) override { return {}; }
    void RenderBucket(int32_t, int32_t, int32_t, int32_t, int32_t, const RenderView&) override {}
    int32_t TileFlags(int32_t, int32_t, int32_t) override { return -1; }
    bool IsVisibleOnLevel(int32_t, int32_t, int32_t, int32_t) override { return true; }
    int32_t SceneryThreshold() override { return 5; }
    void BeginSquareLighting(const SunlightState&) override {}
    void EndSquareLighting() override {}
};

class MinimapNoAreas final : public MapElementAreas {
public:
    SquareKind Square(int32_t, int32_t, int32_t, ZoneTable&) override { return SquareKind::None; }
    bool AreaElements(int32_t, int32_t, std::span<const MapAreaElement>&) override { return true; }
};

// Records the shown picture with its texture coordinates, which the shared recorder leaves out.
class MinimapPainter final : public OverlayPainter {
public:
    struct Shown {
        int32_t x1, y1, x2, y2;
        float s1, t1, s2, t2;
    };
    void FillRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) override
    {
        // The rectangle and its colour go into two lists that grow together, so the same index in
        // both belongs to one call.
        fills.push_back({ x, y, w, h });
        fillColours.push_back(colour);
    }
    void DrawSprite(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override {}
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t, const OverlaySprite& s) override
    {
        // The corners are kept as given, as two points and not as a point with a size, unlike the
        // entries in fills.
        shown.push_back({ x1, y1, x2, y2, s.s1, s.t1, s.s2, s.t2 });
    }
    void DrawRotatedQuad(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&, float) override {}
    void FlushIfPending() override {}
    void DiscardPending() override {}

    std::vector<std::array<int32_t, 4>> fills;
    std::vector<uint32_t> fillColours;
    std::vector<Shown> shown;
};

// The store needs a loader, but these tests make their components through the factory, so this one
// has nothing to give.
ComponentPtr NoMinimapRecords(InterfaceStore*, uint8_t, uint16_t) { return {}; }

// Members are built in the order they are declared: the four empty sources first, then the
// services that take them, then the component services that point to those, and the records before
// the store that points to them. Keep that order when adding a member; destruction runs the other
// way, so the store goes before what it uses.
struct MinimapFixture {
    MinimapFixture()
        : services(definitions, canvas, scene, areas)
        , componentServices(&services)
        , store(&records, NoMinimapRecords)
    {
        store.SetServices(&componentServices);
        services.world = kiln_test::StandingWorld();
    }
    // Sets the plain and the computed size by hand, as no layout runs here. An empty pointer from
    // the factory is passed on to the caller.
    ComponentPtr Make(int32_t width, int32_t height)
    {
        ComponentPtr c = ComponentFactory::Create(&store, 0, MinimapComponent::kContentKind);
        if (c) {
            c->computedWidth = c->width = width;
            c->computedHeight = c->height = height;
        }
        return c;
    }
    // The cast is not checked: the pointer must not be empty and must come from Make, which asks
    // the factory for the minimap's kind.
    static MinimapComponent& Minimap(const ComponentPtr& c) { return static_cast<MinimapComponent&>(*c); }

    MinimapEmptyDefinitions definitions;
    MinimapCountingCanvas canvas;
    MinimapEmptyScene scene;
    MinimapNoAreas areas;
    kiln_test::FakeMinimapServices services;
    kiln_test::MinimapComponentServices componentServices;
    InterfaceRecordTable records;
    InterfaceStore store;
    MinimapPainter painter;
};

TEST(MinimapComponentTest, FactoryMakesTheMinimapForKind1338OnTypeZeroOnly)
{
    struct Case {
        uint8_t type;
        // A type_info can't be copied into a table, while a type_index can be copied and compared.
        std::type_index made;
    };
    const Case cases[] = {
        { 0, typeid(MinimapComponent) },
        { 5, typeid(GraphicComponent) },
        { 3, typeid(RectangleComponent) },
    };
    MinimapFixture f;
    for (const Case& row : cases) {
        // The content kind stays at 1338 while the type changes, so the rows for types 5 and 3
        // show that the kind alone does not make a minimap.
        const ComponentPtr c = ComponentFactory::Create(&f.store, row.type, 1338);
        ASSERT_TRUE(c) << int(row.type);
        // typeid of a reference to a polymorphic object gives the type it was made as. Binding the
        // reference first keeps the pointer's operator out of the typeid operand.
        const Component& made = *c;
        EXPECT_EQ(std::type_index(typeid(made)), row.made) << int(row.type);
    }
}

TEST(MinimapComponentTest, TheFirstFrameMakesAMapViewForTheSizeAndShowsTheCentreOfMc)
{
    struct Case {
        int32_t width;
        int32_t height;
        // In these rows it is the larger side taken up to a power of two: 180 gives 256, 512 is
        // one already and stays, 600 gives 1024. The smaller side, 100 or 20, has no say.
        int32_t composeSize;
    };
    // Every component with an area ends with 4 squares and a 2048-pixel buffer.
    const Case cases[] = {
        { 180, 180, 256 },
        { 512, 100, 512 },
        { 600, 20, 1024 },
    };
    for (const Case& row : cases) {
        MinimapFixture f;
        const ComponentPtr c = f.Make(row.width, row.height);
        MinimapComponent& minimap = MinimapFixture::Minimap(c);
        EXPECT_EQ(minimap.View(), nullptr);
        minimap.DrawWith(f.painter, 10, 20);
        ASSERT_NE(minimap.View(), nullptr);
        // Drawing also makes this component the current one in the services, which hold it through
        // a reference that has to be locked before use.
        EXPECT_EQ(f.services.current.Lock().Get(), c.Get());
        EXPECT_EQ(minimap.View()->WindowSquares(), 4);
        EXPECT_EQ(minimap.View()->BufferSize(), 2048);
        EXPECT_EQ(minimap.View()->ComposeSize(), row.composeSize);
        ASSERT_EQ(f.painter.shown.size(), 1u);
        const MinimapPainter::Shown& shown = f.painter.shown[0];
        EXPECT_EQ((std::array<int32_t, 4> { shown.x1, shown.y1, shown.x2, shown.y2 }),
                  (std::array<int32_t, 4> { 10, 20, 10 + row.width, 20 + row.height }));
        // The component shows the middle of the square "mc", so half of the spare pixels are cut
        // from either side. For 180 in 256 that is (256 - 180) / 2 = 38 pixels, so the picture
        // runs from 38 / 256 = 0.1484375 to 0.8515625. For 512 in 512 nothing is cut and it runs
        // from 0 to 1.
        const float du = float((row.composeSize - row.width) / 2) / float(row.composeSize);
        const float dv = float((row.composeSize - row.height) / 2) / float(row.composeSize);
        EXPECT_FLOAT_EQ(shown.s1, du);
        EXPECT_FLOAT_EQ(shown.s2, 1.0f - du);
        // The top of the component takes the larger v: the canvas writes "mc" top row first.
        EXPECT_FLOAT_EQ(shown.t1, 1.0f - dv);
        EXPECT_FLOAT_EQ(shown.t2, dv);
        // One map view for the component's life.
        minimap.DrawWith(f.painter, 10, 20);
        EXPECT_EQ(f.services.viewsMade, 1);
    }
}

TEST(MinimapComponentTest, ModeTwoDrawsABlackBoxAndNoMap)
{
    MinimapFixture f;
    // The mode is set before the first draw, so that the missing view below shows that mode 2
    // makes none at all.
    f.services.mode = 2;
    const ComponentPtr c = f.Make(180, 120);
    MinimapComponent& minimap = MinimapFixture::Minimap(c);
    minimap.DrawWith(f.painter, 5, 6);
    ASSERT_EQ(f.painter.fills.size(), 1u);
    EXPECT_EQ(f.painter.fills[0], (std::array<int32_t, 4> { 5, 6, 180, 120 }));
    EXPECT_EQ(f.painter.fillColours[0], 0x000000ffu);
    EXPECT_TRUE(f.painter.shown.empty());
    EXPECT_EQ(minimap.View(), nullptr);
}

TEST(MinimapComponentTest, WithoutSceneCameraPlayerOrYawNothingIsShown)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(kiln_test::FakeMinimapServices&);
    };
    const Case cases[] = {
        { "no scene", [](kiln_test::FakeMinimapServices& s) { s.world.hasScene = false; } },
        { "no controller", [](kiln_test::FakeMinimapServices& s) { s.world.controllerActive = false; } },
        { "no player", [](kiln_test::FakeMinimapServices& s) { s.world.hasPlayer = false; } },
        { "no yaw", [](kiln_test::FakeMinimapServices& s) { s.hasYaw = false; } },
    };
    for (const Case& row : cases) {
        MinimapFixture f;
        // Each row takes one thing away from a world that is otherwise complete, so an empty
        // picture can be put down to that one condition.
        row.change(f.services);
        const ComponentPtr c = f.Make(180, 180);
        MinimapFixture::Minimap(c).DrawWith(f.painter, 0, 0);
        EXPECT_TRUE(f.painter.shown.empty()) << row.what;
        // The map is not composed either; it is not merely composed and then left unshown.
        EXPECT_EQ(f.canvas.rotatedQuads, 0) << row.what;
    }
}

TEST(MinimapComponentTest, TheMapCentresOnTheCameraFocusUnlessItIsMoreThanASquareFromThePlayer)
{
    struct Case {
        // Added to the player's x. The limit is one square of 64 tiles at 512 units, 32768: at
        // exactly that distance the focus still counts, one unit more gives the player, and -40000
        // shows that the sign does not matter.
        float focusOffset;
        bool onPlayer;
    };
    const Case cases[] = {
        { 1000.0f, false },
        { 32768.0f, false },
        { 32769.0f, true },
        { -40000.0f, true },
    };
    for (const Case& row : cases) {
        MinimapFixture f;
        f.services.world.focusX = f.services.world.playerX + row.focusOffset;
        // A decoy: the height expected for the focus is the ground's 700, so a map that took the
        // camera focus's own height would fail here.
        f.services.world.focusY = 9999.0f;
        f.services.groundHeight = 700.0f;
        const ComponentPtr c = f.Make(180, 180);
        MinimapComponent& minimap = MinimapFixture::Minimap(c);
        minimap.DrawWith(f.painter, 0, 0);
        ASSERT_NE(minimap.View(), nullptr);
        const MapViewState& at = minimap.View()->position;
        EXPECT_EQ(at.level, 0);
        // Only x tells the two choices apart, as the offset is applied to that axis alone.
        EXPECT_FLOAT_EQ(at.x, row.onPlayer ? f.services.world.playerX : f.services.world.focusX) << row.focusOffset;
        // The focus stands on the ground; the player keeps its own height.
        EXPECT_FLOAT_EQ(at.height, row.onPlayer ? 300.0f : 700.0f) << row.focusOffset;
        // The buffer was turned into "mc" this frame.
        EXPECT_EQ(f.canvas.rotatedQuads, 1) << row.focusOffset;
    }
}

TEST(MinimapComponentTest, TheWheelZoomsInFifthsWithinOneToSeven)
{
    struct Case {
        float pending;
        int32_t wheel;
        float expected;
    };
    const Case cases[] = {
        { 1.0f, 1, 1.0f },
        { 1.0f, -3, 1.6f },
        { 7.0f, -1, 7.0f },
        { 4.0f, 5, 3.0f },
    };
    for (const Case& row : cases) {
        MinimapFixture f;
        const ComponentPtr c = f.Make(180, 180);
        // The wheel counts only once a frame has been drawn, so this call has to come before the
        // update.
        MinimapFixture::Minimap(c).DrawWith(f.painter, 0, 0);
        f.services.pendingZoom = row.pending;
        f.componentServices.wheel = row.wheel;
        // (90, 90) is the middle of a 180 x 180 component placed at the origin, so the pointer is
        // well inside it.
        f.componentServices.pointerX = 90;
        f.componentServices.pointerY = 90;
        c->Update(0, 0, false, false, true, 0);
        // A fifth has no exact binary form, so the result is compared within a small margin.
        EXPECT_NEAR(f.services.pendingZoom, row.expected, 1e-5f) << row.pending << " " << row.wheel;
        // A wheel tick offers no option.
        EXPECT_TRUE(f.services.options.empty());
    }
}

TEST(MinimapComponentTest, ThePointerOffersTheTileUnderItInsideTheComponentOnly)
{
    // The middle tile of square 50, with 64 tiles to a square: 50 * 64 + 32 = 3232. It serves for
    // both axes, as the player stands at the same tile number on each.
    const int32_t playerTile = 50 * 64 + 32;
    struct Case {
        int32_t pointerX;
        int32_t pointerY;
        float yaw;
        bool offered;
        int32_t tileX;
        int32_t tileZ;
    };
    // The component lies at (100, 200), 180 x 180; at applied zoom 1 the map shows 4 pixels a
    // tile (the map view's zoom is half the applied zoom).
    const Case cases[] = {
        // The middle is the player's own tile.
        { 190, 290, 0.0f, true, playerTile, playerTile },
        // 40 pixels right is 10 tiles east; 40 pixels up is 10 tiles north.
        { 230, 290, 0.0f, true, playerTile + 10, playerTile },
        { 190, 250, 0.0f, true, playerTile, playerTile + 10 },
        // Turned a quarter, the pointer's right is the map's north.
        { 230, 290, float(std::numbers::pi / 2), true, playerTile, playerTile + 10 },
        // Both edges inside (the player stands half a tile into its tile), one past them outside.
        { 280, 380, 0.0f, true, playerTile + 23, playerTile - 22 },
        { 100, 200, 0.0f, true, playerTile - 22, playerTile + 23 },
        { 281, 290, 0.0f, false, 0, 0 },
        { 99, 290, 0.0f, false, 0, 0 },
        { 190, 381, 0.0f, false, 0, 0 },
    };
    for (const Case& row : cases) {
        MinimapFixture f;
        f.services.yaw = row.yaw;
        // The view is made at 1000 ms and drawn again at 2000 ms, so that the zoom has time to
        // reach its target. Without the second draw the scale of 4 pixels a tile that the table
        // relies on might not hold yet.
        f.services.clock.timeMs = 1000;
        const ComponentPtr c = f.Make(180, 180);
        MinimapComponent& minimap = MinimapFixture::Minimap(c);
        minimap.DrawWith(f.painter, 100, 200);
        // Once the zoom has settled.
        f.services.clock.timeMs = 2000;
        minimap.DrawWith(f.painter, 100, 200);
        // An assertion that stops the test, since the expected tiles mean nothing at another
        // scale.
        ASSERT_FLOAT_EQ(minimap.View()->zoomCurrent, 0.5f);
        f.componentServices.pointerX = row.pointerX;
        f.componentServices.pointerY = row.pointerY;
        // The position passed here must match the one given to DrawWith, as the pointer is
        // measured against it.
        c->Update(100, 200, false, false, true, 0);
        if (!row.offered) {
            EXPECT_TRUE(f.services.options.empty()) << row.pointerX << "," << row.pointerY;
            continue;
        }
        ASSERT_EQ(f.services.options.size(), 1u) << row.pointerX << "," << row.pointerY;
        // For the pointer at (280, 380) the distance from the middle is 90 pixels right and 90
        // down, or 22.5 tiles each way. The player stands 0.5 into its tile, so east is 0.5 + 22.5
        // = 23 and north is 0.5 - 22.5 = -22. The corner at (100, 200) swaps the two.
        EXPECT_EQ(f.services.options[0].tileX, row.tileX) << row.pointerX << "," << row.pointerY;
        EXPECT_EQ(f.services.options[0].tileZ, row.tileZ) << row.pointerX << "," << row.pointerY;
    }
}

TEST(MinimapComponentTest, NoOptionOrZoomBeforeTheFirstFrameInModeOneOrWhileTheMenuTakesNone)
{
    struct Case {
        const char* what;
        bool drawFirst;
        int32_t mode;
        bool menuAccepts;
    };
    const Case cases[] = {
        { "before the first frame", false, 0, true },
        { "mode 1", true, 1, true },
        { "mode 2", true, 2, true },
        { "menu open", true, 0, false },
    };
    for (const Case& row : cases) {
        // Each condition has to stop both kinds of input. With wheel 0 an update would otherwise
        // offer a tile, and with -2 it would raise the pending zoom from 1.0 to 1.4.
        for (int32_t wheel : { 0, -2 }) {
            MinimapFixture f;
            const ComponentPtr c = f.Make(180, 180);
            if (row.drawFirst)
                MinimapFixture::Minimap(c).DrawWith(f.painter, 0, 0);
            // The mode changes only after the draw. Mode 2 makes no view when drawn, so setting it
            // earlier would turn that row into a repeat of the one before the first frame.
            f.services.mode = row.mode;
            f.services.menuAccepts = row.menuAccepts;
            f.componentServices.wheel = wheel;
            f.componentServices.pointerX = 90;
            f.componentServices.pointerY = 90;
            c->Update(0, 0, false, false, true, 0);
            EXPECT_TRUE(f.services.options.empty()) << row.what;
            EXPECT_FLOAT_EQ(f.services.pendingZoom, 1.0f) << row.what;
        }
    }
}

// Mode 1 takes away only the pointer's part, the tile option and the wheel zoom. The picture is
// composed and shown as in mode 0.
TEST(MinimapComponentTest, ModeOneStillDrawsTheMap)
{
    MinimapFixture f;
    f.services.mode = 1;
    const ComponentPtr c = f.Make(180, 180);
    MinimapFixture::Minimap(c).DrawWith(f.painter, 0, 0);
    EXPECT_EQ(f.painter.shown.size(), 1u);
    EXPECT_EQ(f.canvas.rotatedQuads, 1);
}

} // namespace minimap_component_test
