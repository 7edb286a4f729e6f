// The world-view component over the application: the interfaces hand it the application's link,
// its tick names it the current world view with its rectangle, and its frame draws the world
// into its rectangle in window pixels.
#include "app/AppInterfaces.h"
#include "app/AppWorldView.h"

#include "app/KilnApp.h"
#include "core/DisplayScale.h"
#include "definitions/ConfigDefinitions.h"
#include "ui/ComponentFactory.h"
#include "ui/OverlayPainter.h"
#include "ui/WorldViewComponent.h"
#include "world/WorldRenderHost.h"

#include <gtest/gtest.h>

#include <array>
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

} // namespace
