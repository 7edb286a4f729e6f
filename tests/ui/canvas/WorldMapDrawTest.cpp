// The world map on the renderer's canvas: the loading bar while the area loads; once ready the
// background, the square textures (or the overview standing in for them) and the masking of
// unmapped cells, read back from a headless frame and compared with the independent builder's
// picture of the same view.

#include "renderer/canvas/CanvasFixture.h"

#include "text/TextImageSupport.h"

#include "support/ReferenceImage.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentFactory.h"
#include "ui/ComponentServices.h"
#include "ui/DrawServices.h"
#include "ui/SpriteTestSupport.h"
#include "textures/ImageFixtures.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/WorldMapOverviewComponent.h"
#include "ui/WorldMapTestSupport.h"
#include "ui/WorldMapTexture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hvn {
namespace {

class NoChildren : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

class LinkServices final : public ComponentServices {
public:
    explicit LinkServices(WorldMapLink* link) : m_link(link) {}
    void SetKeyboardFocus(FocusTarget*) override {}
    void ClearKeyboardFocus() override {}
    SharedPtr<FontFace> FaceOfFont(int32_t) override { return {}; }
    Clipboard* SystemClipboard() override { return nullptr; }
    void PointerPosition(int32_t& x, int32_t& y) override { x = y = 0; }
    bool PendingPress(int32_t&, int32_t&) override { return false; }
    int32_t WheelNotches() const override { return 0; }
    int32_t CanvasHeight() const override { return 64; }
    WorldMapLink* MapLink() override { return m_link; }

private:
    WorldMapLink* m_link;
};

// The stand-in's images become real textures; `squaresFail` refuses the square textures so that
// the overview has to stand in.
class WorldMapDrawGpuServices final : public kiln_test::FakeWorldMapServices {
public:
    std::unique_ptr<WorldMapImage> MakeTexture(const uint8_t* rgba, int32_t w, int32_t h) override
    {
        ++texturesMade;
        if (squaresFail && w == h)
            return nullptr;
        return WorldMapTexture::Create(rgba, w, h);
    }
    bool squaresFail = false;
};

// The interface's default font and the language, for the loading text.
class WorldMapDrawTextServices final : public DrawServices {
public:
    Font* DefaultInterfaceFont() override { return font; }
    Font* GetFont(int32_t id) override { return id == fontId ? font : nullptr; }
    SpriteAtlas* Atlas() override { return atlas; }
    int32_t fontId = -1;
    SpriteAtlas* atlas = nullptr;
    [[nodiscard]] int32_t Language() const override { return language; }
    Font* font = nullptr;
    int32_t language = 0;
};

std::string WorldMapDrawFixture(const char* name) { return std::string(KILN_WORLD_MAP_AREA) + "/" + name; }

ComponentPtr NoRecords(InterfaceStore*, uint8_t, uint16_t) { return {}; }

class WorldMapDrawTest : public test::CanvasFixture {
protected:
    WorldMapDrawTest()
        : link(services, nullptr)
        , componentServices(&link)
        , store(&records, NoRecords)
    {
        store.SetServices(&componentServices);
        auto area = kiln_test::MakeArea(1, 0, 0, 64, 64, 3200, 3200);
        area->colour = 0x203040ff;
        services.areas.push_back(area);
        services.locations[10] = { 0, -1, -1, 0, 0, 0, 1, 1 };
    }

    // The map's textures go while the context that made them still exists.
    void TearDown() override
    {
        map = ComponentPtr();
        link.DestroyState();
        fonts.reset();
        test::CanvasFixture::TearDown();
    }

    // Draws the map (or another component) 64 x 64 at the origin and reads the frame back.
    test::RgbaImage Frame() { return FrameOf(*map); }
    test::RgbaImage FrameOf(Component& component, DrawServices* drawServices = nullptr)
    {
        context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        component.Draw(DrawPass { *canvas, children, drawServices }, 0, 0, 1.0f);
        canvas->PopState();
        canvas->EndFrame();
        context->BindFrameBuffer(target.Get());
        return test::ReadFramebufferImage(kTargetSize, kTargetSize);
    }

    static uint32_t Pixel(const test::RgbaImage& image, int32_t x, int32_t y)
    {
        const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    // The builder's area (index 5), loaded to ready and shown at scale 8.0 around area tile
    // (68, 2), the view of the builder's frame picture.
    WorldMapState& ShowBuiltArea()
    {
        services.areas.clear();
        services.areas.push_back(kiln_test::DecodeArea(5, kiln_test::ReadWorldMapFile(WorldMapDrawFixture("area-group0.bin")),
                                                       kiln_test::ReadWorldMapFile(WorldMapDrawFixture("area-group1.bin"))));
        services.tiles = kiln_test::ReadWorldMapFile(WorldMapDrawFixture("tiles.bin"));
        services.detailFile = kiln_test::ReadWorldMapFile(WorldMapDrawFixture("detail.bin"));
        services.overviewFile = kiln_test::ReadWorldMapFile(WorldMapDrawFixture("overview.png"));
        map = ComponentFactory::Create(&store, 0, ComponentFactory::kWorldMapKind);
        map->computedWidth = map->computedHeight = kTargetSize;
        WorldMapState& state = *link.State();
        state.SelectArea(5);
        kiln_test::LoadToReady(state);
        EXPECT_EQ(state.loadStage, WorldMapState::kReadyStage);
        state.scale = state.targetScale = 8.0f;
        state.centreX = state.targetCentreX = 68;
        state.centreZ = state.targetCentreZ = 2;
        return state;
    }

    std::unique_ptr<test::SceneFonts> fonts = std::make_unique<test::SceneFonts>();
    WorldMapDrawGpuServices services;
    WorldMapLink link;
    LinkServices componentServices;
    InterfaceRecordTable records;
    InterfaceStore store;
    NoChildren children;
    ComponentPtr map;
};

} // namespace

TEST_F(WorldMapDrawTest, TheLoadingBarShowsTheStageProgress)
{
    map = ComponentFactory::Create(&store, 0, ComponentFactory::kWorldMapKind);
    map->computedWidth = map->computedHeight = kTargetSize;
    WorldMapState& state = *link.State();
    state.SelectArea(1);
    state.LoadStep();
    state.LoadStep();
    state.LoadStep();
    ASSERT_EQ(state.loadStage, 3);
    // Centre (32, 32): the bar's fill runs from x -118 for 150 pixels, rows 17..47, to x 32.
    const test::RgbaImage image = Frame();
    EXPECT_EQ(Pixel(image, 31, 30), 0x8c1111ffu);
    EXPECT_EQ(Pixel(image, 32, 30), 0x000000ffu);
    EXPECT_EQ(Pixel(image, 10, 16), 0x8c1111ffu) << "the outline's top edge";
    EXPECT_EQ(Pixel(image, 10, 10), 0x000000ffu);
    EXPECT_EQ(Pixel(image, 40, 30), 0x000000ffu) << "right of the fill, inside the outline";

    // The loading text is drawn in the interface's default font, centred on the bar, in the
    // language's words; a language without words draws none.
    WorldMapDrawTextServices text;
    text.font = fonts->Get(10).Get();
    ASSERT_NE(text.font, nullptr);
    auto brightBesideTheFill = [&](const test::RgbaImage& frame) {
        int32_t bright = 0;
        for (int32_t y = 17; y < 48; ++y)
            for (int32_t x = 33; x < 64; ++x)
                bright += ((Pixel(frame, x, y) >> 8) & 0xff) > 0x80 ? 1 : 0; // the bar has no blue
        return bright;
    };
    EXPECT_GT(brightBesideTheFill(FrameOf(*map, &text)), 0);
    text.language = 4;
    EXPECT_EQ(brightBesideTheFill(FrameOf(*map, &text)), 0);
    EXPECT_EQ(brightBesideTheFill(FrameOf(*map)), 0) << "no font: no text";

    kiln_test::LoadToReady(state);
    const test::RgbaImage ready = Frame();
    EXPECT_EQ(Pixel(ready, 31, 30), 0x203040ffu) << "stage 8 shows the area, never the bar";
    EXPECT_EQ(Pixel(ready, 10, 16), 0x203040ffu);
    EXPECT_GT(state.visibleTilesX2, 0);
}

} // namespace hvn

namespace hvn {

TEST_F(WorldMapDrawTest, TheFrameEqualsTheBuildersPicture)
{
    ShowBuiltArea();
    const std::vector<uint8_t> expected = kiln_test::ReadWorldMapFile(WorldMapDrawFixture("frame-64.rgba"));
    ASSERT_EQ(expected.size(), size_t(kTargetSize * kTargetSize * 4));
    const test::RgbaImage image = Frame();
    size_t mismatches = 0;
    for (int32_t y = 0; y < kTargetSize; ++y)
        for (int32_t x = 0; x < kTargetSize; ++x) {
            const uint8_t* e = &expected[(size_t(y) * kTargetSize + size_t(x)) * 4];
            const uint32_t want = uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
            if (Pixel(image, x, y) != want && mismatches++ < 4)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << Pixel(image, x, y) << " != " << want;
        }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(WorldMapDrawTest, TheOverviewStandsInUntilASquareHasItsTexture)
{
    services.squaresFail = true;
    WorldMapState& state = ShowBuiltArea();
    // The overview's south row (red) is the lower half of the area: squares 0 and 1 of row 0.
    const test::RgbaImage image = Frame();
    EXPECT_EQ(Pixel(image, 2, 2), 0xc80a0affu);
    EXPECT_EQ(Pixel(image, 60, 40), 0xc80a0affu);
    EXPECT_EQ(Pixel(image, 30, 50), 0x203040ffu) << "below the area: its background";

    // A device loss drops every image; the next draw makes them again without reloading.
    services.squaresFail = false;
    state.OnDeviceReset(0);
    EXPECT_FALSE(state.overview);
    const test::RgbaImage again = Frame();
    EXPECT_EQ(state.loadStage, WorldMapState::kReadyStage);
    const std::vector<uint8_t> expected = kiln_test::ReadWorldMapFile(WorldMapDrawFixture("frame-64.rgba"));
    ASSERT_EQ(expected.size(), size_t(kTargetSize * kTargetSize * 4));
    for (auto [x, y] : { std::pair { 2, 2 }, std::pair { 41, 19 }, std::pair { 60, 40 } }) {
        const uint8_t* e = &expected[(size_t(y) * kTargetSize + size_t(x)) * 4];
        EXPECT_EQ(Pixel(again, x, y), uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3])
            << x << "," << y;
    }
}

TEST_F(WorldMapDrawTest, UnmappedCellsOfTheMainAreaAreMasked)
{
    services.settings.mainAreaId = 5;
    services.settings.maskFillColour = 0x101010ff;
    services.settings.maskBorderColour = 0xa0a000ffu;
    ShowBuiltArea();
    const std::vector<uint8_t> expected = kiln_test::ReadWorldMapFile(WorldMapDrawFixture("frame-64.rgba"));
    ASSERT_EQ(expected.size(), size_t(kTargetSize * kTargetSize * 4));
    auto reference = [&](int32_t x, int32_t y) {
        const uint8_t* e = &expected[(size_t(y) * kTargetSize + size_t(x)) * 4];
        return uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
    };
    // Cell (8, 0) (screen x 16..47, y 10..41) has no chunk; its west neighbour (7, 0) has one.
    // Cells of 32 pixels: corners e = 8, border t = 2.
    const test::RgbaImage image = Frame();
    EXPECT_EQ(Pixel(image, 32, 26), 0x101010ffu) << "the unmapped cell is filled";
    EXPECT_EQ(Pixel(image, 16, 26), 0xa0a000ffu) << "a border along its mapped west side";
    EXPECT_EQ(Pixel(image, 17, 26), 0xa0a000ffu);
    EXPECT_EQ(Pixel(image, 18, 26), 0x101010ffu);
    EXPECT_EQ(Pixel(image, 45, 26), 0x101010ffu) << "no border on the unmapped east side";
    EXPECT_EQ(Pixel(image, 17, 12), 0xa0a000ffu) << "the north-west corner carries the west border";
    EXPECT_EQ(Pixel(image, 20, 12), 0x101010ffu) << "and is filled beside it";
    EXPECT_EQ(Pixel(image, 5, 26), reference(5, 26)) << "the mapped cell (7, 0) shows its square";

    // With the login flag set the main area shows unmasked.
    services.loginFlag = true;
    const test::RgbaImage open = Frame();
    EXPECT_EQ(Pixel(open, 32, 26), reference(32, 26));
    EXPECT_EQ(Pixel(open, 16, 26), reference(16, 26));
}

TEST_F(WorldMapDrawTest, TheOverviewShowsTheWholeAreaLetterboxed)
{
    ShowBuiltArea();
    ComponentPtr overview = ComponentFactory::Create(&store, 0, ComponentFactory::kWorldMapOverviewKind);
    overview->computedWidth = overview->computedHeight = kTargetSize;
    (void)Frame(); // the map's draw stores the view window
    // The 192 x 128 area fits 64 x 42, 11 rows down. The overview picture's north row (green)
    // is the top half, its south row (red) the bottom half.
    const test::RgbaImage image = FrameOf(*overview);
    EXPECT_EQ(Pixel(image, 1, 5), 0x000000ffu) << "letterbox";
    EXPECT_EQ(Pixel(image, 1, 12), 0x0ac80affu);
    EXPECT_EQ(Pixel(image, 60, 30), 0x0ac80affu);
    EXPECT_EQ(Pixel(image, 1, 40), 0xc80a0affu);
    EXPECT_EQ(Pixel(image, 1, 58), 0x000000ffu) << "letterbox";
    // The view window (16 tiles square around (68, 2)): x 20 + 5, y 49 + 5, tinted red.
    const uint32_t window = Pixel(image, 22, 51);
    EXPECT_NE(window, 0xc80a0affu);
    EXPECT_GT(window >> 24, 0xc8u);
    EXPECT_EQ(Pixel(image, 10, 51), 0xc80a0affu);
    overview = ComponentPtr();
}

TEST_F(WorldMapDrawTest, TheOverviewIsBlackUntilReadyAndMarksFlashingElements)
{
    // No state: nothing is drawn. A state still loading: an opaque black rectangle.
    ComponentPtr overview = ComponentFactory::Create(&store, 0, ComponentFactory::kWorldMapOverviewKind);
    overview->computedWidth = overview->computedHeight = kTargetSize;
    const auto every = [&](const test::RgbaImage& image, uint32_t colour) {
        for (int32_t y = 0; y < kTargetSize; ++y)
            for (int32_t x = 0; x < kTargetSize; ++x)
                if (Pixel(image, x, y) != colour)
                    return false;
        return true;
    };
    EXPECT_TRUE(every(FrameOf(*overview), 0x00000000u)) << "no state";
    map = ComponentFactory::Create(&store, 0, ComponentFactory::kWorldMapKind);
    map->computedWidth = map->computedHeight = kTargetSize;
    link.State()->SelectArea(1);
    link.State()->LoadStep();
    link.State()->LoadStep();
    ASSERT_LT(link.State()->loadStage, WorldMapState::kReadyStage);
    EXPECT_TRUE(every(FrameOf(*overview), 0x000000ffu)) << "loading";

    // Ready: element 24 of category 6 stands at area tile (68, 6), which the 64 x 42 picture,
    // 11 rows down, shows at (22, 51); its mark is the 4 x 4 square from (20, 49). A flash of
    // its category turns the square towards yellow; a flash of another category marks nothing.
    services.staticElements.push_back({ { 0, 3232, 3142 }, 24, false });
    services.elementDefinitions[24].category = 6;
    map = ComponentPtr(); // its end would take the next map's state with it
    WorldMapState& state = ShowBuiltArea();
    state.RefreshElements(services.now);
    ASSERT_EQ(state.elements.size(), 1u);
    ASSERT_EQ(state.elements[0].tileX, 68);
    ASSERT_EQ(state.elements[0].tileZ, 6);
    (void)Frame(); // the map's draw stores the view window
    const test::RgbaImage plain = FrameOf(*overview);
    WorldMapFlashes::Entry(state.flashCategories, 7) = { 7, 1, 25 };
    const test::RgbaImage other = FrameOf(*overview);
    WorldMapFlashes::Entry(state.flashCategories, 6) = { 6, 1, 25 };
    const test::RgbaImage flashing = FrameOf(*overview);
    for (auto [x, y] : { std::pair { 20, 49 }, std::pair { 23, 52 }, std::pair { 21, 51 } }) {
        EXPECT_EQ(Pixel(other, x, y), Pixel(plain, x, y)) << x << "," << y;
        const uint32_t before = Pixel(plain, x, y);
        const uint32_t after = Pixel(flashing, x, y);
        // Yellow at alpha 127 over the picture's red: green rises by half, blue falls.
        EXPECT_GE((after >> 16) & 0xff, ((before >> 16) & 0xff) + 0x60) << x << "," << y << std::hex << " " << after;
        EXPECT_LE((after >> 8) & 0xff, (before >> 8) & 0xff) << x << "," << y;
    }
    for (auto [x, y] : { std::pair { 19, 50 }, std::pair { 24, 50 }, std::pair { 21, 48 }, std::pair { 21, 53 } })
        EXPECT_EQ(Pixel(flashing, x, y), Pixel(plain, x, y)) << "outside the mark " << x << "," << y;
    overview = ComponentPtr();
}

TEST_F(WorldMapDrawTest, ALabelledElementIsDrawnCentredOnItsTileAndCanBeHovered)
{
    // Element 22 of the area's own list stands on area tile (68, 6): world (3232, 3142). Its
    // label uses the fonts of size class 0.
    for (auto& row : services.settings.labelFonts)
        row.fill(10);
    services.staticElements.push_back({ { 0, 3232, 3142 }, 22, false });
    WorldMapElementInfo& info = services.elementDefinitions[22];
    info.category = 4;
    info.labelText = String("Mine");
    info.labelBackground = 0x00ff00ffu;
    WorldMapState& state = ShowBuiltArea();
    ASSERT_EQ(state.elements.size(), 1u);
    state.RefreshElements(services.now);

    WorldMapDrawTextServices text;
    text.fontId = 10;
    text.font = fonts->Get(10).Get();
    ASSERT_NE(text.font, nullptr);
    const test::RgbaImage image = FrameOf(*map, &text);
    // The anchor is (32, 18): the label box is centred on it.
    const WorldMapElement& e = state.elements[0];
    EXPECT_EQ(e.notHoverable, 0);
    ASSERT_GT(e.width, 0);
    ASSERT_GT(e.height, 0);
    EXPECT_EQ(e.x, 32 - e.width / 2);
    EXPECT_EQ(e.y, 18 - e.height / 2);
    EXPECT_EQ(Pixel(image, e.x - 4, e.y + 3), 0x00ff00ffu) << "the background reaches 5 pixels left of the text";

    // Without its font the element keeps an empty rectangle at its anchor.
    (void)Frame();
    EXPECT_EQ(state.elements[0].width, 0);
    EXPECT_EQ(state.elements[0].x, 32);
    (void)FrameOf(*map, &text);

    // The pointer over the label enters the element: trigger 15 with the element and category.
    services.pointerX = 32;
    services.pointerY = 18;
    map->Update(0, 0, false, false, true, 0);
    ASSERT_FALSE(services.triggers.empty());
    EXPECT_EQ(services.triggers[0].slot, WorldMapComponent::kEnterTrigger);
    EXPECT_EQ(services.triggers[0].elementId, 22);
    EXPECT_EQ(services.triggers[0].category, 4);
}

TEST_F(WorldMapDrawTest, AnOutlinedElementFillsItsPolygonAroundItsTile)
{
    // Element 23 on area tile (68, 6), anchor (32, 18) at scale 8: one tile (512 units) is 4
    // pixels. Its outline is the square one tile around the anchor, reaching two tiles north.
    services.staticElements.push_back({ { 0, 3232, 3142 }, 23, false });
    WorldMapElementInfo::Outline& outline = services.elementDefinitions[23].outline;
    outline.points = { { -512, -512 }, { 512, -512 }, { 512, 1024 }, { -512, 1024 } };
    outline.triangles = { 0, 1, 2, 0, 2, 3 };
    outline.edgeColours = { 0, 0, 0, 0 };
    outline.fillColour = 0x0000ffffu;
    outline.minX = -1;
    outline.minY = -1;
    outline.maxX = 1;
    outline.maxY = 2;
    WorldMapState& state = ShowBuiltArea();
    state.RefreshElements(services.now);
    const test::RgbaImage image = Frame();
    const WorldMapElement& e = state.elements.at(0);
    EXPECT_EQ(e.x, 28);
    EXPECT_EQ(e.y, 10);
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.height, 12);
    EXPECT_EQ(Pixel(image, 30, 13), 0x0000ffffu);
    EXPECT_EQ(Pixel(image, 33, 20), 0x0000ffffu);
    const std::vector<uint8_t> expected = kiln_test::ReadWorldMapFile(WorldMapDrawFixture("frame-64.rgba"));
    ASSERT_EQ(expected.size(), size_t(kTargetSize * kTargetSize * 4));
    const uint8_t* outside = &expected[(size_t(26) * kTargetSize + 32) * 4];
    EXPECT_EQ(Pixel(image, 32, 26),
              uint32_t(outside[0]) << 24 | uint32_t(outside[1]) << 16 | uint32_t(outside[2]) << 8 | outside[3])
        << "below the outline the map shows";
}

TEST_F(WorldMapDrawTest, EachStateRegistersWithTheDeviceOfItsMoment)
{
    link.SetDeviceSource(&RenderDevice::Get);
    auto live = [] { return RenderDevice::Get()->LiveResources(GpuResourceKind::Device); };
    map = ComponentFactory::Create(&store, 0, ComponentFactory::kWorldMapKind);
    WorldMapState* first = link.State();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsRegistered());
    std::vector<GpuResource*> resources = live();
    EXPECT_EQ(std::count(resources.begin(), resources.end(), static_cast<GpuResource*>(first)), 1);

    // A second map's state takes the first one's place, also with the device.
    ComponentPtr second = ComponentFactory::Create(&store, 0, ComponentFactory::kWorldMapKind);
    WorldMapState* replacing = link.State();
    ASSERT_NE(replacing, nullptr);
    resources = live();
    EXPECT_EQ(std::count(resources.begin(), resources.end(), static_cast<GpuResource*>(replacing)), 1);
    second = ComponentPtr();
    EXPECT_EQ(link.State(), nullptr);
    resources = live();
    EXPECT_EQ(std::count(resources.begin(), resources.end(), static_cast<GpuResource*>(replacing)), 0)
        << "a destroyed state leaves the device";
}

TEST_F(WorldMapDrawTest, AnIconSitsOnItsTileByItsAlignmentWithItsLabelAbove)
{
    kiln_test::FakeSpriteGroups files;
    files.Add(1, test::ReadFixture("component_pattern.sprite"));
    files.Add(2, test::ReadFixture("component_rows.sprite"));
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 128 } };
    atlas.AttachSprites(files);
    for (auto& row : services.settings.labelFonts)
        row.fill(10);
    services.staticElements.push_back({ { 0, 3232, 3142 }, 24, false });
    WorldMapElementInfo& info = services.elementDefinitions[24];
    info.spriteId = 1;
    info.labelText = String("Mine");
    WorldMapState& state = ShowBuiltArea();
    state.RefreshElements(services.now);

    WorldMapDrawTextServices draw;
    draw.atlas = &atlas;
    draw.fontId = 10;
    draw.font = fonts->Get(10).Get();
    ASSERT_NE(draw.font, nullptr);
    // The atlas places the sprite over the first lookups.
    test::RgbaImage image;
    for (int32_t i = 0; i < 8; ++i) {
        image = FrameOf(*map, &draw);
        atlas.StepPending();
    }
    image = FrameOf(*map, &draw);
    const SpriteRefPtr sprite = atlas.Find(1);
    ASSERT_TRUE(sprite && sprite->IsPlaced());
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    const int32_t w = slot.rect.width - 2 * slot.inset;
    const int32_t h = slot.rect.height - 2 * slot.inset;
    const int32_t fullHeight = slot.fullHeight > 0 ? slot.fullHeight : h;
    ASSERT_GT(w, 0);
    // Centred on the anchor (32, 18), the label's box above it joins the rectangle.
    const WorldMapElement& e = state.elements.at(0);
    const int32_t iconX = 32 - (w + 1) / 2;
    const int32_t iconY = 18 - (h + 1) / 2;
    EXPECT_EQ(e.y + e.height, iconY + h) << "the icon is the lowest of the two";
    EXPECT_LE(e.x, iconX);
    EXPECT_GE(e.x + e.width, iconX + w);
    const int32_t labelHeight = Font::GetWrappedTextHeight("Mine", 4, kTargetSize, 0, draw.font->Face(), false);
    EXPECT_EQ(e.y, 18 - fullHeight / 2 - labelHeight) << "the label sits above the icon";

    // A flashing icon without a flash sprite gets yellow squares around it, up to 14 pixels
    // wider than the icon (7 each side when centred): the map there turns towards yellow.
    const uint32_t plain = Pixel(image, iconX - 3, 18);
    WorldMapFlashes::Entry(state.flashElements, 24) = { 24, 1, 25 };
    const test::RgbaImage flashing = FrameOf(*map, &draw);
    const uint32_t tinted = Pixel(flashing, iconX - 3, 18);
    EXPECT_GT((tinted >> 16) & 0xff, (plain >> 16) & 0xff) << std::hex << plain << " -> " << tinted;
    EXPECT_LT((tinted >> 8) & 0xff, (plain >> 8) & 0xff) << std::hex << plain << " -> " << tinted;
    EXPECT_EQ(Pixel(flashing, iconX - 8, 18), Pixel(image, iconX - 8, 18)) << "beyond the largest square";

    // With a flash sprite (one of another size) there are no squares: the sprite is drawn over
    // the icon at its own size, centred on the anchor as the icon is, tinted yellow.
    state.elementCache.at(24)->flashSpriteId = 2;
    test::RgbaImage withSprite;
    for (int32_t i = 0; i < 8; ++i) {
        withSprite = FrameOf(*map, &draw);
        atlas.StepPending();
    }
    withSprite = FrameOf(*map, &draw);
    const SpriteRefPtr flashSprite = atlas.Find(2);
    ASSERT_TRUE(flashSprite && flashSprite->IsPlaced());
    const SpriteAtlasSlot& flashSlot = flashSprite->page->slots[size_t(flashSprite->slot)];
    const int32_t fw = flashSlot.rect.width - 2 * flashSlot.inset;
    const int32_t fh = flashSlot.rect.height - 2 * flashSlot.inset;
    ASSERT_NE(std::pair(fw, fh), std::pair(w, h)) << "the two sprites must differ in size";
    const int32_t fx = 32 - (fw + 1) / 2;
    const int32_t fy = 18 - (fh + 1) / 2;
    int32_t changedInside = 0, changedOutside = 0;
    for (int32_t y = 0; y < kTargetSize; ++y)
        for (int32_t x = 0; x < kTargetSize; ++x) {
            if (Pixel(withSprite, x, y) == Pixel(image, x, y))
                continue;
            if (x >= fx && x < fx + fw && y >= fy && y < fy + fh)
                ++changedInside;
            else
                ++changedOutside;
        }
    EXPECT_GT(changedInside, 0);
    EXPECT_EQ(changedOutside, 0) << "flash sprite " << fw << " x " << fh << " at " << fx << "," << fy;
    state.elementCache.at(24)->flashSpriteId = -1;
    state.flashElements.clear();

    // Without the atlas the element has only its label, centred on the anchor.
    draw.atlas = nullptr;
    (void)FrameOf(*map, &draw);
    EXPECT_EQ(state.elements.at(0).y + state.elements.at(0).height / 2, 18);
    atlas.Reset();
}

TEST_F(WorldMapDrawTest, AMapSceneSpriteIsDrawnInItsCellSizedByItsSprite)
{
    kiln_test::FakeSpriteGroups files;
    files.Add(1, test::ReadFixture("component_pattern.sprite"));
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 128 } };
    atlas.AttachSprites(files);
    // One chunk of map square (1, 1), chunk (5, 3): area tiles 40..47 x 24..31. Its tile (4, 6)
    // holds location 12, whose map scene 55 draws sprite 1.
    std::vector<uint8_t> tiles { 0, 0, 1, 1, 1, 5, 3, 1 };
    for (int32_t i = 0; i < 64; ++i) {
        if (i == 4 * 8 + 6)
            tiles.insert(tiles.end(), { 0x11, 5, 1, 0, 12, 2 });
        else
            tiles.push_back(0xF8);
    }
    services.locations[12] = { 0, -1, 55, 0, 0, 0, 1, 1 };
    services.scenes[55] = { 1, false };
    WorldMapState& state = ShowBuiltArea();
    services.tiles = tiles;
    state.SelectArea(5);
    state.Reset(false);
    kiln_test::LoadToReady(state);
    ASSERT_EQ(state.loadStage, WorldMapState::kReadyStage);
    state.scale = state.targetScale = 8.0f;
    state.centreX = state.targetCentreX = 44;
    state.centreZ = state.targetCentreZ = 30;
    ASSERT_EQ(state.spriteCells.at(size_t(3 * state.cellsX + 5)).size(), 1u);

    WorldMapDrawTextServices draw;
    draw.atlas = &atlas;
    for (int32_t i = 0; i < 8; ++i) {
        (void)FrameOf(*map, &draw);
        atlas.StepPending();
    }
    const test::RgbaImage withScene = FrameOf(*map, &draw);
    state.hideMapScenes = true;
    const test::RgbaImage without = FrameOf(*map, &draw);
    const SpriteRefPtr sprite = atlas.Find(1);
    ASSERT_TRUE(sprite && sprite->IsPlaced());
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    // Cell (5, 3) has its west edge at x 16 and its south edge at y 58 (cells of 32 pixels).
    const int32_t width = int32_t(float(32 * (slot.rect.width - 2 * slot.inset - 2) >> 3) * 0.2857143f);
    const int32_t height = int32_t(float(32 * (slot.rect.height - 2 * slot.inset - 2) >> 3) * 0.2857143f);
    ASSERT_GT(width, 2);
    ASSERT_GT(height, 2);
    const int32_t x = 16 + (4 * 32 >> 3) - 1;
    const int32_t y = 58 - (7 * 32 >> 3) - height / 2 + 2;
    int32_t changedInside = 0;
    int32_t changedOutside = 0;
    for (int32_t py = 0; py < kTargetSize; ++py)
        for (int32_t px = 0; px < kTargetSize; ++px) {
            const bool inside = px >= x && px < x + width && py >= y && py < y + height;
            const bool changed = Pixel(withScene, px, py) != Pixel(without, px, py);
            (inside ? changedInside : changedOutside) += changed ? 1 : 0;
        }
    EXPECT_GT(changedInside, 0);
    EXPECT_EQ(changedOutside, 0);
    atlas.Reset();
}

} // namespace hvn
