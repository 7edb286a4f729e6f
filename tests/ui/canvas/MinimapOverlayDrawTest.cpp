// The minimap overlay on llvmpipe: players' dots and the local player's white square drawn over a
// black map into "mc" at a yaw of 30 degrees, read back and compared with the squares that
// tools/minimap_overlay_model.py works out on its own for the turned, zoomed icon camera.

#include "ui/MinimapOverlay.h"

#include "renderer/map/MapViewTestSupport.h"
#include "renderer/passes/RendererGlFixture.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/map/MapCanvas2D.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The model's scenario and answers.
struct MinimapOverlayModel {
    // East and north are offsets from the scenario's centre; left, top and side give the square
    // expected on the composed canvas, in pixels with row 0 at the top.
    struct Dot {
        int32_t east = 0;
        int32_t north = 0;
        int32_t left = 0;
        int32_t top = 0;
        int32_t side = 0;
    };
    int32_t composeSize = 0;
    float zoomCurrent = 0.0f;
    float zoomTarget = 0.0f;
    double yaw = 0.0;
    int32_t centreX = 0;
    int32_t centreZ = 0;
    int32_t dotSize = 0;
    std::vector<Dot> dots;
    // One number serves as both the left and the top edge, since the square sits on the canvas's
    // diagonal.
    int32_t squareCorner = 0;
    int32_t squareSide = 0;
};

// Reads one keyword per line and the values after it. Lines may come in any order, and a blank or
// unknown one is skipped. A file that cannot be opened yields no lines, so the result is false.
bool ReadMinimapOverlayModel(MinimapOverlayModel& model)
{
    std::ifstream in(std::string(KILN_MINIMAP_OVERLAY_MODEL) + "/overlay.txt");
    std::string line;
    bool square = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "compose") {
            words >> model.composeSize;
        } else if (key == "zoom") {
            words >> model.zoomCurrent >> model.zoomTarget;
        } else if (key == "yaw") {
            words >> model.yaw;
        } else if (key == "centre") {
            words >> model.centreX >> model.centreZ;
        } else if (key == "dot") {
            words >> model.dotSize;
        } else if (key == "at") {
            // Each "at" line appends one more dot, while a repeated line of another kind
            // overwrites the earlier values.
            MinimapOverlayModel::Dot dot;
            words >> dot.east >> dot.north >> dot.left >> dot.top >> dot.side;
            model.dots.push_back(dot);
        } else if (key == "square") {
            words >> model.squareCorner >> model.squareSide;
            square = true;
        }
    }
    // Without a square, a positive canvas size and at least one dot the test would have nothing to
    // compare, so such a model is refused.
    return square && model.composeSize > 0 && !model.dots.empty();
}

// Every player of the model is a stranger drawn with the one green dot; the first is the local
// player, drawn as the white square.
class MinimapOverlayDrawSource final : public MinimapOverlaySource {
public:
    // Answers only for the dot group; a request for another group returns false and leaves out
    // untouched.
    bool SpriteFrame(int32_t group, int32_t, MapSceneSprite& out) override
    {
        if (group != kDotGroup)
            return false;
        out = dot;
        return true;
    }
    void TileEntities(int32_t, std::vector<MinimapPoint>&) override {}
    void Npcs(std::vector<MinimapNpcDot>&) override {}
    void Players(std::vector<MinimapPlayerDot>& out) override { out = players; }
    void TargetMarkers(std::vector<MinimapTargetMarker>&) override {}
    SharedRef<MapElementDefinition> FindElement(int32_t) override { return {}; }
    uint32_t Ticks() override { return 0; }
    // The local player's white square comes from the entry flagged local in players, not from this
    // call, which reports no position.
    bool LocalPlayer(float&, float&) override { return false; }
    bool Destination(int32_t&, int32_t&, int32_t&) override { return false; }
    void ClearDestination() override {}
    void FlagAnchor(int32_t& x, int32_t& y) override { x = y = 0; }

    // Carries a raw pointer to the texture, so the texture has to outlive the source. The test
    // declares it first for that reason.
    MapSceneSprite dot;
    std::vector<MinimapPlayerDot> players;
};

class MinimapOverlayDrawTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        test::RendererGlFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the line below could use a renderer that was never made.
        if (HasFatalFailure())
            return;
        renderer->Effects().Enable(kEffectVertexTransforms2d);
    }
    void TearDown() override
    {
        test::RendererGlFixture::TearDown();
        // The two pools are reached through static calls and do not belong to the fixture, so they
        // are torn down by hand, after the base class has finished.
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
    }
};

TEST_F(MinimapOverlayDrawTest, DotsAndTheLocalSquareLandWhereTheIconModelPutsThem)
{
    MinimapOverlayModel model;
    ASSERT_TRUE(ReadMinimapOverlayModel(model));

    Texture2D green;
    TextureDesc desc;
    desc.width = uint32_t(model.dotSize);
    desc.height = uint32_t(model.dotSize);
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    ASSERT_TRUE(green.CreateStorage(desc));
    std::vector<uint8_t> texels;
    // One opaque green RGBA texel of four bytes per round, so a dot size of 4 would give 16 texels
    // and 64 bytes, the amount the upload below reads.
    for (int32_t i = 0; i < model.dotSize * model.dotSize; ++i)
        texels.insert(texels.end(), {0x00, 0xff, 0x00, 0xff});
    green.UploadRegion(0, 0, 0, uint32_t(model.dotSize), uint32_t(model.dotSize), TextureFormatId::kRgba8,
                       texels.data());
    green.SetSamplerState(PredefinedStates::Sampler(1), true);

    MinimapOverlayDrawSource source;
    // The texture range 0 to 1 takes in the whole image, and the drawn size equals the texture's
    // size in pixels.
    source.dot = MapSceneSprite {&green, 0.0f, 0.0f, 1.0f, 1.0f, model.dotSize, model.dotSize};
    MinimapPlayerDot local;
    local.local = true;
    // The local player stands exactly at the view's centre, and the strangers are placed relative
    // to the same point.
    local.x = float(model.centreX);
    local.z = float(model.centreZ);
    source.players.push_back(local);
    for (const MinimapOverlayModel::Dot& dot : model.dots) {
        MinimapPlayerDot stranger;
        stranger.x = float(model.centreX + dot.east);
        stranger.z = float(model.centreZ + dot.north);
        source.players.push_back(stranger);
    }

    test::TableDefinitions definitions;
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, model.composeSize, model.composeSize, 4);
    ASSERT_TRUE(view.MapBuffer());
    // The expected squares are in pixels of this size, so a canvas of another size would make the
    // comparison meaningless.
    ASSERT_EQ(view.ComposeSize(), model.composeSize);
    MinimapOverlay overlay(source);
    view.overlay = &overlay;
    view.ApplyWindow(0, float(model.centreX), 0.0f, float(model.centreZ));
    canvas.BeginTarget(view.MapBuffer().Get(), view.BufferSize());
    // The map is painted opaque black, so any green or white read back later must come from the
    // overlay.
    renderer->Canvas().FillRect(0, 0, view.BufferSize(), view.BufferSize(), 0x000000ffu);
    // The flush comes before EndTarget so that the queued fill is drawn while the map buffer is
    // still the target.
    canvas.Flush();
    canvas.EndTarget();
    view.zoomCurrent = model.zoomCurrent;
    view.zoomTarget = model.zoomTarget;
    const MapViewState at {0, float(model.centreX), 0.0f, float(model.centreZ)};
    view.position = at;
    // The view's stored angle is the negated yaw, while Compose takes the yaw with its own sign.
    view.angle = -float(model.yaw);
    view.Compose(at, float(model.yaw));

    const int32_t size = view.ComposeSize();
    std::vector<uint8_t> gl(size_t(size) * size_t(size) * 4);
    // glReadPixels reads from the bound frame buffer, so the composed target has to be bound
    // first.
    context->BindFrameBuffer(view.ComposeTarget().Get());
    // Rows are packed without padding, which is what the buffer's size and the index arithmetic in
    // pixel rely on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
    // Canvas rows, top first.
    const auto pixel = [&](int32_t x, int32_t y) {
        // OpenGL returns the bottom row first, so the row is turned over: with a size of 100,
        // canvas row 0 is read from row 99. Coordinates are not range-checked, so the squares and
        // their outside probes must lie on the canvas.
        const uint8_t* p = &gl[(size_t(size - 1 - y) * size_t(size) + size_t(x)) * 4];
        return std::array<int, 3> {p[0], p[1], p[2]};
    };
    // The limits allow for slight blending. White fails the green test because its red and blue
    // are too high.
    const auto isGreen = [](const std::array<int, 3>& p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; };
    const auto isWhite = [](const std::array<int, 3>& p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };

    // Each dot fills its square, a pixel's slack at the edges, and nothing just outside it.
    for (const MinimapOverlayModel::Dot& dot : model.dots) {
        const std::string where = std::to_string(dot.east) + ", " + std::to_string(dot.north);
        int32_t wrong = 0;
        // The outermost ring is left out: a square at 10 with side 6 is checked from 11 to 14.
        for (int32_t y = dot.top + 1; y < dot.top + dot.side - 1; ++y)
            for (int32_t x = dot.left + 1; x < dot.left + dot.side - 1; ++x)
                wrong += isGreen(pixel(x, y)) ? 0 : 1;
        EXPECT_EQ(wrong, 0) << "dot " << where;
        const int32_t middleY = dot.top + dot.side / 2;
        const int32_t middleX = dot.left + dot.side / 2;
        // The probes lie two pixels outside the square. For left 10 and side 6 the square covers
        // 10 to 15, the probes are at 8 and 17, and pixels 9 and 16 may be either colour.
        EXPECT_FALSE(isGreen(pixel(dot.left - 2, middleY))) << "west of dot " << where;
        EXPECT_FALSE(isGreen(pixel(dot.left + dot.side + 1, middleY))) << "east of dot " << where;
        EXPECT_FALSE(isGreen(pixel(middleX, dot.top - 2))) << "north of dot " << where;
        EXPECT_FALSE(isGreen(pixel(middleX, dot.top + dot.side + 1))) << "south of dot " << where;
    }
    // The local square: white inside, the map's black around it.
    const int32_t corner = model.squareCorner;
    const int32_t side = model.squareSide;
    int32_t notWhite = 0;
    // Unlike the dots, the square gets no slack: every pixel inside must be white, and the four
    // probes below touch its edges directly.
    for (int32_t y = corner; y < corner + side; ++y)
        for (int32_t x = corner; x < corner + side; ++x)
            notWhite += isWhite(pixel(x, y)) ? 0 : 1;
    EXPECT_EQ(notWhite, 0);
    EXPECT_FALSE(isWhite(pixel(corner - 1, corner + side / 2)));
    EXPECT_FALSE(isWhite(pixel(corner + side, corner + side / 2)));
    EXPECT_FALSE(isWhite(pixel(corner + side / 2, corner - 1)));
    EXPECT_FALSE(isWhite(pixel(corner + side / 2, corner + side)));
}

} // namespace
} // namespace hvn
