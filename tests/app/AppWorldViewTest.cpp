// The world-view component over the application: the interfaces hand it the application's link,
// its tick names it the current world view with its rectangle, and its frame draws the world
// into its rectangle in window pixels.
#include "app/AppInterfaces.h"
#include "app/AppWorldView.h"

#include "app/KilnApp.h"
#include "core/DisplayScale.h"
#include "definitions/ConfigDefinitions.h"
#include "core/PacketBuffer.h"
#include "renderer/map/MapSceneSpriteCache.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/CompassComponent.h"
#include "ui/ComponentFactory.h"
#include "ui/OverlayPainter.h"
#include "ui/WorldViewComponent.h"
#include "world/WorldRenderHost.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

using namespace hvn;

namespace {

class WorldViewCallPainter final : public OverlayPainter {
public:
    void FillRectAlpha(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t) override
    {
        calls.push_back("fill " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x"
                        + std::to_string(height));
    }
    void DrawSprite(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override
    {
        calls.push_back("sprite");
    }
    void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override
    {
        calls.push_back("textured");
    }
    void DrawRotatedQuad(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&, float) override
    {
        calls.push_back("rotated");
    }
    void FlushIfPending() override { calls.push_back("flush"); }
    void DiscardPending() override { calls.push_back("discard"); }

    std::vector<std::string> calls;
};

// A packed sprite file of one paletted frame of one colour, width x height, written field by
// field: the layout byte, the pixels' palette indices, the palette, then the tables.
std::vector<uint8_t> WorldViewSpriteFile(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> file { 0x00 };
    file.insert(file.end(), size_t(width) * height, 0x01);
    const std::vector<uint8_t> tail { 0xE0, 0x20, 0x20,                       // palette entry 1
                                      uint8_t(width >> 8), uint8_t(width),    // canvas width
                                      uint8_t(height >> 8), uint8_t(height),  // canvas height
                                      0x01, 0x00, 0x00, 0x00, 0x00,           // palette size, offsets
                                      uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height),
                                      0x00, 0x01 };                           // one frame, paletted
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// Sprite files by id; placing an image takes the next slot of one page, sized as the image.
class WorldViewSpriteFiles final : public MapSpriteSource {
public:
    Status FetchGroup(int32_t spriteId, PacketBuffer& out) override
    {
        fetched.push_back(spriteId);
        if (pending)
            return Status::Pending;
        auto found = files.find(spriteId);
        if (found == files.end())
            return Status::NotFound;
        out = PacketBuffer::View(found->second.data(), found->second.size());
        return Status::Ready;
    }
    SpriteRefPtr AddToAtlas(const DecodedImage& image) override
    {
        const int32_t slot = ++placements;
        if (page->slots.size() <= size_t(slot))
            page->slots.resize(size_t(slot) + 1);
        SpriteAtlasSlot& placed = page->slots[size_t(slot)];
        placed.rect.width = image.Width();
        placed.rect.height = image.Height();
        placed.uvLeft = 0.25f;
        placed.uvTop = 0.5f;
        placed.uvWidth = 0.125f;
        placed.uvHeight = 0.0625f;
        return SpriteRef::MakeShared(slot + 1, page, slot);
    }

    std::map<int32_t, std::vector<uint8_t>> files;
    std::vector<int32_t> fetched;
    bool pending = false;
    int32_t placements = 0;
    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(1, 256, false, 1000);
};

class AppWorldViewTest : public ::testing::Test {
protected:
    AppWorldViewTest()
        : registry(nullptr, std::array<ArchiveHandle*, kRegistryArchiveSlots> {},
                   ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr, &language)
    {
    }

    uint32_t language = 0;
    KilnApp app;
    ConfigDefinitions registry;
};

TEST_F(AppWorldViewTest, TheInterfacesLinkAWorldViewToTheApplication)
{
    AppInterfaces interfaces(app, registry);
    for (uint16_t kind : { uint16_t(1337), uint16_t(1403) }) {
        SCOPED_TRACE(kind);
        ComponentPtr view = ComponentFactory::Create(&interfaces.Store(), 0, kind);
        ASSERT_TRUE(view);
        view->computedWidth = view->width = 300;
        view->computedHeight = view->height = 200;
        // A tick that is not the frame's last places the view but does not name it current.
        view->Update(40, 30, false, false, false, 0);
        EXPECT_FALSE(interfaces.WorldView().CurrentView());
        const ViewRect& rect = interfaces.WorldView().SceneViewRect();
        EXPECT_EQ((std::array<int32_t, 4> { rect.x, rect.y, rect.width, rect.height }),
                  (std::array<int32_t, 4> { 40, 30, 300, 200 }));
        view->Update(40, 30, false, false, false, 1);
        EXPECT_EQ(interfaces.WorldView().CurrentView().Get(), view.Get());
        // A component that is gone is no current view: the full-window world comes back.
        view.Reset();
        EXPECT_FALSE(interfaces.WorldView().CurrentView());
    }
}

TEST_F(AppWorldViewTest, TheWorldIsDrawnIntoTheComponentsRectangleInWindowPixels)
{
    AppInterfaces interfaces(app, registry);
    DisplayScale scale;
    scale.SetScale(2.0f);
    std::vector<WorldRenderRect> rendered;
    bool scene = true;
    bool loaded = true;
    AppWorldView::Sources sources;
    sources.scale = [&scale] { return &scale; };
    sources.hasScene = [&scene] { return scene; };
    sources.worldLoaded = [&loaded] { return loaded; };
    sources.renderWorld = [&rendered](const WorldRenderRect& rect) { rendered.push_back(rect); };
    AppWorldView link(std::move(sources), {});
    interfaces.Manager().SetWorldViewLink(&link);

    ComponentPtr component = ComponentFactory::Create(&interfaces.Store(), 0, 1337);
    ASSERT_TRUE(component);
    auto& view = static_cast<WorldViewComponent&>(*component);
    view.computedWidth = view.width = 100;
    view.computedHeight = view.height = 50;
    WorldViewCallPainter painter;
    view.DrawWith(painter, 10, 20);
    ASSERT_EQ(rendered.size(), 1u);
    EXPECT_EQ((std::array<int32_t, 4> { rendered[0].x, rendered[0].y, rendered[0].width, rendered[0].height }),
              (std::array<int32_t, 4> { 5, 10, 50, 25 }));
    EXPECT_TRUE(link.SceneWorldDrawn());
    EXPECT_TRUE(link.TakeWorldViewDrawn());
    EXPECT_FALSE(link.TakeWorldViewDrawn());

    // Without a loaded world nothing is rendered, yet the view counts as drawn; without a scene
    // nothing happens at all.
    loaded = false;
    view.DrawWith(painter, 10, 20);
    EXPECT_EQ(rendered.size(), 1u);
    EXPECT_TRUE(link.TakeWorldViewDrawn());
    scene = false;
    loaded = true;
    view.DrawWith(painter, 10, 20);
    EXPECT_EQ(rendered.size(), 1u);
    EXPECT_FALSE(link.TakeWorldViewDrawn());
    interfaces.Manager().SetWorldViewLink(nullptr);
}

// The compass's sprite is the sprite cache's compass file, fetched and placed by the application
// while the component asks; a file that is not there yet, is missing or does not decode places
// nothing and is asked for again, and a placement the atlas let go is fetched again.
TEST_F(AppWorldViewTest, TheCompassFileIsFetchedDecodedAndPlacedUntilItHoldsAPlacement)
{
    AppInterfaces interfaces(app, registry);
    WorldViewSpriteFiles files;
    int32_t compassId = -1;
    AppWorldView::Sources sources;
    sources.compassSpriteId = [&compassId] { return compassId; };
    sources.spriteFiles = [&files]() -> MapSpriteSource* { return &files; };
    AppWorldView link(std::move(sources), {});
    interfaces.Manager().SetWorldViewLink(&link);
    ComponentPtr component = ComponentFactory::Create(&interfaces.Store(), 5, 1339);
    ASSERT_TRUE(component);
    auto& compass = static_cast<CompassComponent&>(*component);

    // No compass file named: nothing is asked for.
    compass.Update(0, 0, false, false, false, 0);
    EXPECT_TRUE(files.fetched.empty());
    EXPECT_FALSE(compass.CompassSprite());

    compassId = 4011;
    struct Step {
        const char* what;
        bool pending;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> cut = WorldViewSpriteFile(32, 32);
    cut.resize(cut.size() / 2);
    for (const Step& step : { Step { "pending", true, {} }, Step { "missing", false, {} },
                              Step { "cut short", false, cut } }) {
        SCOPED_TRACE(step.what);
        files.pending = step.pending;
        files.files.erase(4011);
        if (!step.file.empty())
            files.files[4011] = step.file;
        const size_t before = files.fetched.size();
        compass.Update(0, 0, false, false, false, 0);
        EXPECT_EQ(files.fetched.size(), before + 1);
        EXPECT_FALSE(compass.CompassSprite());
        EXPECT_EQ(files.placements, 0);
    }

    files.files[4011] = WorldViewSpriteFile(32, 32);
    compass.Update(0, 0, false, false, false, 0);
    ASSERT_TRUE(compass.CompassSprite());
    const OverlaySprite described = link.DescribeSprite(compass.CompassSprite());
    EXPECT_TRUE(described.loaded);
    EXPECT_EQ(described.width, 32);
    EXPECT_EQ(described.height, 32);
    EXPECT_EQ((std::array<float, 4> { described.s1, described.t1, described.s2, described.t2 }),
              (std::array<float, 4> { 0.25f, 0.5f, 0.375f, 0.5625f }));
    // Placed: the next updates ask for nothing.
    const size_t fetches = files.fetched.size();
    compass.Update(0, 0, false, false, false, 0);
    EXPECT_EQ(files.fetched.size(), fetches);

    // The atlas let the placement go: fetched and placed again.
    compass.CompassSprite()->slot = -1;
    EXPECT_FALSE(link.DescribeSprite(compass.CompassSprite()).loaded);
    compass.Update(0, 0, false, false, false, 0);
    EXPECT_EQ(files.fetched.size(), fetches + 1);
    ASSERT_TRUE(compass.CompassSprite());
    EXPECT_TRUE(link.DescribeSprite(compass.CompassSprite()).loaded);
    EXPECT_EQ(files.placements, 2);
    interfaces.Manager().SetWorldViewLink(nullptr);
}

} // namespace
