// The minimap on llvmpipe: a square with walls drawn into the map buffer over a few frames,
// composed into "mc", and the component's rectangle of a screen target read back: it holds the
// centre of "mc" pixel for pixel, walls included.

#include "ui/MinimapTestSupport.h"
#include "renderer/map/MapViewTestSupport.h"
#include "renderer/passes/RendererGlFixture.h"

#include "gl/FrameBuffer.h"
#include "gl/GlEnums.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/map/MapCanvas2D.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "ui/ComponentFactory.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/MinimapComponent.h"
#include "ui/OverlayPainter.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kMinimapScreenSize = 256;

ComponentPtr NoMinimapDrawRecords(InterfaceStore*, uint8_t, uint16_t) { return {}; }

class MinimapDrawTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        test::RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        renderer->Effects().Enable(kEffectVertexTransforms2d);
    }
    void TearDown() override
    {
        test::RendererGlFixture::TearDown();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
    }

    // A target's pixels in canvas rows (top first), RGB as 0xRRGGBB.
    std::vector<uint32_t> ReadRows(FrameBuffer* target, int32_t size)
    {
        std::vector<uint8_t> gl(size_t(size) * size_t(size) * 4);
        context->BindFrameBuffer(target);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
        std::vector<uint32_t> rows(size_t(size) * size_t(size));
        for (int32_t y = 0; y < size; ++y) {
            for (int32_t x = 0; x < size; ++x) {
                const uint8_t* p = &gl[(size_t(size - 1 - y) * size_t(size) + size_t(x)) * 4];
                rows[size_t(y) * size_t(size) + size_t(x)] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
        return rows;
    }
};

TEST_F(MinimapDrawTest, TheComponentShowsTheCentreOfTheComposedMapWithItsWalls)
{
    // The player's square (50, 50) with terrain ready and three walls east of the player.
    test::TableDefinitions definitions;
    test::TableScene scene;
    test::TableAreas areas;
    definitions.objects[7] = MapObjectTraits {};
    test::SquareContent& square = scene.Square(50, 50);
    for (int32_t z : { 30, 31, 32 })
        square.placements.push_back(MapPlacement { 36, z, 0, 0, 0, 7 });
    MapCanvas2D mapCanvas(renderer->Canvas(), *context);
    kiln_test::FakeMinimapServices services(definitions, mapCanvas, scene, areas);
    services.targets = &renderer->SharedTargets();
    services.world = kiln_test::StandingWorld();
    kiln_test::MinimapComponentServices componentServices(&services);
    InterfaceRecordTable records;
    InterfaceStore store(&records, NoMinimapDrawRecords);
    store.SetServices(&componentServices);
    ComponentPtr component = ComponentFactory::Create(&store, 0, MinimapComponent::kContentKind);
    ASSERT_TRUE(component);
    component->computedWidth = component->width = 180;
    component->computedHeight = component->height = 160;
    auto& minimap = static_cast<MinimapComponent&>(*component);

    // The screen the component is drawn on, through its own canvas adapter.
    TextureDesc colour;
    colour.width = uint32_t(kMinimapScreenSize);
    colour.height = uint32_t(kMinimapScreenSize);
    colour.format = TextureFormatId::kRgba8;
    colour.samples = 1;
    SharedPtr<FrameBuffer> screen =
        renderer->SharedTargets().Acquire("minimap-screen", GlEnum::Texture2D, colour, 1, TextureDesc {});
    ASSERT_TRUE(screen);
    MapCanvas2D screenCanvas(renderer->Canvas(), *context);
    Canvas2DOverlayPainter painter(renderer->Canvas());
    const int32_t left = 40;
    const int32_t top = 50;
    // The first frame lays the window out, the next draw the square's terrain, scenery and walls
    // and compose them.
    for (int frame = 0; frame < 8; ++frame) {
        services.clock.frames = frame + 1;
        context->ClearColour(screen.Get(), 0.0f, 0.0f, 1.0f, 1.0f);
        screenCanvas.BeginTarget(screen.Get(), kMinimapScreenSize);
        minimap.DrawWith(painter, left, top);
        screenCanvas.Flush();
        screenCanvas.EndTarget();
    }
    MapView* view = minimap.View();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->ComposeTarget());
    const int32_t size = view->ComposeSize();
    ASSERT_EQ(size, 256);

    const std::vector<uint32_t> shown = ReadRows(screen.Get(), kMinimapScreenSize);
    const std::vector<uint32_t> composed = ReadRows(view->ComposeTarget().Get(), size);
    const int32_t offsetX = (size - 180) / 2;
    const int32_t offsetY = (size - 160) / 2;
    int32_t different = 0;
    int32_t bright = 0;
    for (int32_t y = 0; y < 160; ++y) {
        for (int32_t x = 0; x < 180; ++x) {
            const uint32_t got = shown[size_t(top + y) * kMinimapScreenSize + size_t(left + x)];
            const uint32_t want = composed[size_t(offsetY + y) * size_t(size) + size_t(offsetX + x)];
            // "mc" keeps 5 or 6 bits a channel: its texels reach the screen within rounding.
            bool same = true;
            for (int shift : { 0, 8, 16 })
                same = same && std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) <= 4;
            if (!same && ++different <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": shown " << std::hex << got << ", composed " << want;
            if ((got >> 16) > 0xc0)
                ++bright;
        }
    }
    EXPECT_EQ(different, 0);
    // Three walls of one tile each at 8 pixels per tile, 1.5 pixels thick: a few dozen white
    // pixels, 4 tiles (32 pixels) east of the player in the middle.
    EXPECT_GT(bright, 12);
    EXPECT_LT(bright, 200);
    // The walls run along x = tile 36 (28 pixels east) from half a tile north of the player to
    // two and a half tiles south.
    const uint32_t middleEast = shown[size_t(top + 80 + 8) * kMinimapScreenSize + size_t(left + 90 + 28)];
    EXPECT_GT(middleEast >> 16, 0xc0u) << std::hex << middleEast;
    // Outside the component the screen keeps its clear colour.
    EXPECT_EQ(shown[size_t(top - 1) * kMinimapScreenSize + size_t(left + 10)], 0x0000ffu);
    EXPECT_EQ(shown[size_t(top + 10) * kMinimapScreenSize + size_t(left + 180)], 0x0000ffu);

    renderer->SharedTargets().Release(screen);
}

} // namespace
} // namespace hvn
