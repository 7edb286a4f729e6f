// The minimap's definitions in the running client: started against the stand-in archive server
// serving the world map's tree, the minimap reads the served objects' footprints, map scenes,
// map elements and wall colours, and the served map scene's sprite id; the served elements'
// conditions and transform tables follow what the client-variable store holds.

#include "app/AppInterfaces.h"
#include "app/AppMinimap.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/MapElementDefinition.h"
#include "app/Subsystems.h"
#include "core/PacketBuffer.h"
#include "renderer/map/MapSceneSpriteCache.h"
#include "renderer/map/MapView.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "vars/WorldMapAreaList.h"
#include "vars/ClientVarBlock.h"
#include "vars/VarStore.h"
#include "vars/VarValue.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

using namespace hvn;

namespace {

class AppMinimapServedTest : public kiln_test::AppServedTreeTest {
protected:
    AppMinimapServedTest() : AppServedTreeTest("kiln-appminimapserved") {}
};

// The polygons and outlines the map view hands the canvas.
class MinimapServedCanvas final : public MapCanvas {
public:
    struct Fill {
        uint32_t colour = 0;
        size_t points = 0;
    };
    void BeginTarget(FrameBuffer*, int32_t) override {}
    void EndTarget() override {}
    void DrawLine(uint32_t colour, float, float, float, float, float) override { lines.push_back(colour); }
    void DrawSprite(const MapSceneSprite&, int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
    void DrawRotatedQuad(GpuTexture*, int32_t, int32_t, int32_t, int32_t, float, float, float, float, uint32_t, float,
                         float, float) override
    {
    }
    void FillPolygon(std::span<const Point> points, std::span<const int32_t>, uint32_t colour) override
    {
        fills.push_back(Fill {colour, points.size()});
    }
    void Flush() override {}

    std::vector<Fill> fills;
    std::vector<uint32_t> lines;
};

TEST_F(AppMinimapServedTest, TheServedObjectsGiveTheirMapScenesIconsAndWallColours)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.GetInterfaces(), nullptr);
    AppMinimapDefinitions& definitions = app.GetInterfaces()->Minimap().Definitions();

    // The registry becomes ready and the records decode while the client ticks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    MapObjectTraits scened;
    MapObjectTraits usable;
    MapObjectTraits iconed;
    MapSceneTraits scene;
    SharedRef<MapElementDefinition> element;
    const auto found = [&] {
        return definitions.FindObject(12, 0, scened) && definitions.FindObject(10, 0, usable)
            && definitions.FindObject(11, 0, iconed) && definitions.FindMapScene(1, scene)
            && (element = definitions.FindElement(2));
    };
    while (!found() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(found()) << "the served definitions did not load";

    // Location 12: a 2 x 3 object with map scene 1, no icon, white walls.
    EXPECT_EQ(scened.sizeX, 2);
    EXPECT_EQ(scened.sizeZ, 3);
    EXPECT_EQ(scened.mapSceneId, 1);
    EXPECT_EQ(scened.mapIconId, -1);
    EXPECT_NE(scened.wallColour, 1);
    // Location 10 can be used: its walls are red.
    EXPECT_EQ(usable.wallColour, 1);
    EXPECT_EQ(usable.mapSceneId, -1);
    // Location 11 carries map element 2 as its icon.
    EXPECT_EQ(iconed.mapIconId, 2);
    // Map scene 1 shows sprite 5, in no colour of its own, without the object's models.
    EXPECT_EQ(scene.spriteId, 5);
    EXPECT_EQ(scene.colour, 0u);
    EXPECT_FALSE(scene.drawModels);
    EXPECT_EQ(element->firstSpriteId, 4);
    // An id the served archive does not have is no map scene.
    MapSceneTraits none;
    EXPECT_FALSE(definitions.FindMapScene(40000, none));
}

// Element 4, a green square, shows while client variable 1 is 0; element 5 stands for element 4
// at 0 and for element 6, a blue triangle, at 1. The variable is set in the application's
// client-variable store, as the server's messages set it, and the map view's drawing follows.
TEST_F(AppMinimapServedTest, ClientVariablesInTheStoreHideAndTurnTheServedElements)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.GetInterfaces(), nullptr);
    AppMinimapDefinitions& definitions = app.GetInterfaces()->Minimap().Definitions();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto loaded = [&] {
        return definitions.FindElement(4) && definitions.FindElement(5) && definitions.FindElement(6);
    };
    // The variable's definition comes in a group of its own, which may arrive after the elements.
    VarRef variable;
    const auto variableServed = [&] {
        return app.GetDefinitions() != nullptr && ClientVariableLookup(*app.GetDefinitions())(1, variable);
    };
    while (!(loaded() && variableServed()) && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(loaded()) << "the served elements did not load";
    ASSERT_NE(app.GetDefinitions(), nullptr);
    ASSERT_NE(app.GetVarStore(), nullptr);
    ASSERT_TRUE(variableServed()) << "client variable 1 is served";

    MinimapServedCanvas canvas;
    MapView view(nullptr, definitions, canvas, 200, 200, 4);
    const MapViewState at {0, 3200.0f * 512, 0.0f, 3200.0f * 512};
    view.zoomCurrent = 1.0f;
    view.SetUpIconCamera(at, 0.0f);
    MapIconRecord square {int32_t(at.x), int32_t(at.z), 4, {}, {}};
    MapIconRecord turning {int32_t(at.x), int32_t(at.z), 5, {}, {}};
    constexpr uint32_t kGreen = 0x00C000FFu;
    constexpr uint32_t kBlue = 0x0000C0FFu;
    constexpr uint32_t kOutline = 0xFFFF00FFu;

    struct Case {
        int32_t value;
        // Fill colours drawn for element 4, then element 5; 0: nothing.
        uint32_t square, turning;
        size_t turningPoints;
    };
    const Case cases[] = {
        {0, kGreen, kGreen, 4},
        {1, 0, kBlue, 3},
        // Past the table: its default, element 4, whose own condition hides it.
        {2, 0, 0, 0},
        {0, kGreen, kGreen, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "client variable 1 = " << c.value);
        app.GetVarStore()->clientVars.SetValue(variable, MakeIntValue(c.value));
        for (MapIconRecord* record : {&square, &turning}) {
            const uint32_t expected = record == &square ? c.square : c.turning;
            canvas.fills.clear();
            canvas.lines.clear();
            view.DrawElementRecord(*record);
            if (expected == 0) {
                EXPECT_TRUE(canvas.fills.empty()) << "element " << record->id << " is hidden";
                EXPECT_TRUE(canvas.lines.empty()) << "element " << record->id << " is hidden";
                continue;
            }
            ASSERT_EQ(canvas.fills.size(), 1u) << "element " << record->id;
            EXPECT_EQ(canvas.fills[0].colour, expected) << "element " << record->id;
            const size_t points = record == &square ? 4u : c.turningPoints;
            EXPECT_EQ(canvas.fills[0].points, points) << "element " << record->id;
            EXPECT_EQ(canvas.lines, std::vector<uint32_t>(points, kOutline)) << "every edge outlined, closing one too";
        }
    }
}


// Every square of the window is a plain one; the elements are the application's areas'.
class MinimapServedAreas final : public MapElementAreas {
public:
    explicit MinimapServedAreas(MapElementAreas& areas) : m_areas(areas) {}
    SquareKind Square(int32_t, int32_t, int32_t, ZoneTable&) override { return SquareKind::Plain; }
    bool AreaElements(int32_t tileX, int32_t tileZ, std::span<const MapAreaElement>& out) override
    {
        return m_areas.AreaElements(tileX, tileZ, out);
    }

private:
    MapElementAreas& m_areas;
};

// The served area lists two elements of its own beside its tile data: the green square at world
// tile (3210, 3150) on level 0, and element 3 at (3300, 3250) on level 1. A window on level 0
// around the first collects it where it stands, and not the other level's.
TEST_F(AppMinimapServedTest, TheServedAreasOwnElementsAreCollectedIntoTheWindow)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.GetInterfaces(), nullptr);
    AppMinimap& minimap = app.GetInterfaces()->Minimap();
    std::span<const MapAreaElement> elements;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto listed = [&] {
        const WorldMapAreaList* areas = app.GetWorldMapAreas();
        return areas != nullptr && areas->SlotCount() > 0 && minimap.Areas().AreaElements(3210, 3150, elements)
            && minimap.Definitions().FindElement(4);
    };
    while (!listed() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(listed()) << "the area's element list did not load";
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].level, 0);
    EXPECT_EQ(elements[0].tileX, 3210);
    EXPECT_EQ(elements[0].tileZ, 3150);
    EXPECT_EQ(elements[0].elementId, 4);
    EXPECT_EQ(elements[1].level, 1);
    EXPECT_EQ(elements[1].tileX, 3300);
    EXPECT_EQ(elements[1].tileZ, 3250);
    EXPECT_EQ(elements[1].elementId, 3);
    // West of the area's rectangle lies no area.
    ASSERT_TRUE(minimap.Areas().AreaElements(3199, 3150, elements));
    EXPECT_TRUE(elements.empty());

    MinimapServedCanvas canvas;
    MapView view(nullptr, minimap.Definitions(), canvas, 200, 200, 4);
    view.ApplyWindow(0, 3210.0f * 512 + 256, 0.0f, 3150.0f * 512 + 256);
    MinimapServedAreas areas(minimap.Areas());
    ASSERT_TRUE(view.CollectElements(areas));
    ASSERT_EQ(view.Elements().size(), 1u);
    EXPECT_EQ(view.Elements()[0].worldX, 3210 << 9);
    EXPECT_EQ(view.Elements()[0].worldZ, 3150 << 9);
    EXPECT_EQ(view.Elements()[0].id, 4);
}

// The served sprite archive's bytes as the map-scene cache reads them; the image the cache would
// place in the atlas is kept instead.
class MinimapServedSprites final : public MapSpriteSource {
public:
    explicit MinimapServedSprites(MapSpriteSource& served) : m_served(served) {}
    Status FetchGroup(int32_t spriteId, PacketBuffer& out) override
    {
        ++fetches;
        return m_served.FetchGroup(spriteId, out);
    }
    SpriteRefPtr AddToAtlas(const DecodedImage& image) override
    {
        placed.push_back(image);
        return {};
    }

    int fetches = 0;
    std::vector<DecodedImage> placed;

private:
    MapSpriteSource& m_served;
};

// Map scene 1 shows served sprite 5, a 3 x 2 picture with one see-through pixel; the cache
// decodes it and gives it a transparent border, as the atlas is handed it. Map scene 2's sprite 7 is cut short halfway
// through its pixels: it decodes to nothing, is never placed, and nothing reads past its bytes.
TEST_F(AppMinimapServedTest, TheServedMapSceneSpriteDecodesWithItsBorderAndACutOneIsRefused)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    const Subsystems& subsystems = app.SubsystemObjects();
    AppMinimapSpriteSource served([&subsystems]() -> TextureGroupSource* { return subsystems.spriteGroups.get(); },
                                  nullptr);
    MinimapServedSprites sprites(served);
    MapSceneSpriteCache cache(sprites, 4);
    AppMinimapDefinitions& definitions = app.GetInterfaces()->Minimap().Definitions();
    MapSceneTraits whole;
    MapSceneTraits cut;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto fetched = [&] {
        PacketBuffer bytes;
        return definitions.FindMapScene(1, whole) && definitions.FindMapScene(2, cut)
            && served.FetchGroup(whole.spriteId, bytes) == MapSpriteSource::Status::Ready
            && served.FetchGroup(cut.spriteId, bytes) == MapSpriteSource::Status::Ready;
    };
    while (!fetched() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fetched()) << "the served sprites did not arrive";
    ASSERT_EQ(whole.spriteId, 5);
    ASSERT_EQ(cut.spriteId, 7);

    (void)cache.GetSprite(cut.spriteId);
    EXPECT_TRUE(sprites.placed.empty()) << "a cut sprite file is not placed";
    (void)cache.GetSprite(whole.spriteId);
    ASSERT_EQ(sprites.placed.size(), 1u);
    const DecodedImage& image = sprites.placed[0];
    ASSERT_EQ(image.Width(), 5);
    ASSERT_EQ(image.Height(), 4);
    using Rgba = std::array<uint8_t, 4>;
    const Rgba clear {0, 0, 0, 0};
    const Rgba inside[2][3] = {
        // A true-colour sprite keeps a see-through pixel's colour.
        {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 0}},
        {{255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}},
    };
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const uint8_t* p = image.Row(y) + size_t(x) * 4;
            const Rgba got {p[0], p[1], p[2], p[3]};
            const bool border = x == 0 || y == 0 || x == 4 || y == 3;
            EXPECT_EQ(got, border ? clear : inside[y - 1][x - 1]) << x << ", " << y;
        }
    }
    // The cut file stays refused and is not fetched or decoded again.
    const int fetches = sprites.fetches;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(cache.GetSprite(cut.spriteId));
    EXPECT_EQ(sprites.fetches, fetches);
    EXPECT_TRUE(cache.IsRefused(cut.spriteId));
    EXPECT_EQ(sprites.placed.size(), 1u);
}

// In the running client the map scene's sprite and element 2's sprite (served sprite 4, 4 x 3)
// end up in the interface atlas, the map scene's with its border; the cut one never does.
TEST_F(AppMinimapServedTest, TheServedSpritesArePlacedInTheInterfaceAtlas)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    AppMinimapDefinitions& definitions = app.GetInterfaces()->Minimap().Definitions();
    MapSceneSprite scene;
    MapSceneSprite element;
    bool cutPlaced = false;
    const bool placed = RunFramesUntil(
        app,
        [&] {
            MapSceneSprite cut;
            cutPlaced = cutPlaced || definitions.GetSprite(2, cut);
            const SharedRef<MapElementDefinition> found = definitions.FindElement(2);
            return definitions.GetSprite(1, scene) && found && definitions.GetElementSprite(*found, element);
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(placed) << "the served sprites were not placed";
    EXPECT_FALSE(cutPlaced);
    const struct {
        const char* name;
        const MapSceneSprite& sprite;
        int32_t width, height;
    } cases[] = {{"map scene 1", scene, 5, 4}, {"element 2", element, 4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.sprite.texture, nullptr);
        EXPECT_EQ(c.sprite.width, c.width);
        EXPECT_EQ(c.sprite.height, c.height);
        EXPECT_GE(c.sprite.s1, 0.0f);
        EXPECT_GT(c.sprite.s2, c.sprite.s1);
        EXPECT_LE(c.sprite.s2, 1.0f);
        EXPECT_GE(c.sprite.t1, 0.0f);
        EXPECT_GT(c.sprite.t2, c.sprite.t1);
        EXPECT_LE(c.sprite.t2, 1.0f);
    }
}

} // namespace
