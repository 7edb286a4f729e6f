// The world map on the renderer's canvas: the loading bar while the area loads, the background
// and wall lines once it is ready, read back from a headless frame.

#include "renderer/canvas/CanvasFixture.h"

#include "support/ReferenceImage.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentFactory.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/WorldMapTestSupport.h"

#include <gtest/gtest.h>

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

    // Draws the map 64 x 64 at the origin and reads the frame back.
    test::RgbaImage Frame()
    {
        context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        map->Draw(DrawPass { *canvas, children }, 0, 0, 1.0f);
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

    kiln_test::FakeWorldMapServices services;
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

    kiln_test::LoadToReady(state);
    const test::RgbaImage ready = Frame();
    EXPECT_EQ(Pixel(ready, 31, 30), 0x203040ffu) << "stage 8 shows the area, never the bar";
    EXPECT_EQ(Pixel(ready, 10, 16), 0x203040ffu);
    EXPECT_GT(state.visibleTilesX2, 0);
}

} // namespace hvn
