// The map view's targets and walls on llvmpipe: "mb" and "mc" as the render-target set makes
// them, their return and re-creation around a device reset, and walls drawn through the
// renderer's canvas read back from "mb".
#include "renderer/map/MapCanvas2D.h"
#include "renderer/map/MapSceneSquares.h"
#include "renderer/map/MapView.h"

#include "renderer/map/MapTerrainSceneSupport.h"
#include "renderer/map/MapViewTestSupport.h"
#include "renderer/passes/RendererGlFixture.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/TextureDesc.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "scene/SceneNode.h"
#include "scene/square/SceneryPlacement.h"
#include "scene/SceneryZone.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

class MapViewGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        test::RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The application switches the 2D projection on at start-up; the canvas draws nothing
        // without it.
        renderer->Effects().Enable(kEffectVertexTransforms2d);
    }
    const RenderTargetSet::Entry* EntryNamed(const char* name) const
    {
        for (const RenderTargetSet::Entry& entry : renderer->SharedTargets().Entries()) {
            if (std::strcmp(entry.name.CStr(), name) == 0 && !entry.IsFree())
                return &entry;
        }
        return nullptr;
    }
    // The colour of a pixel of "mb", canvas coordinates (y downward), as 0xRRGGBB.
    uint32_t MapPixel(MapView& view, int32_t x, int32_t y)
    {
        context->BindFrameBuffer(view.MapBuffer().Get());
        uint8_t rgba[4] = {};
        glReadPixels(x, view.BufferSize() - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    }
};

TEST_F(MapViewGlTest, TargetsAreMadeUnderTheirNamesAndMadeAgainAfterADeviceReset)
{
    test::TableDefinitions definitions;
    MapCanvas2D canvas(renderer->Canvas(), *context);
    (void)MapView::ConsumeRebuildRequest();
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "made" : "made again");
        const RenderTargetSet::Entry* buffer = EntryNamed("mb");
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->colourDesc.width, 2048u);
        EXPECT_EQ(buffer->colourDesc.height, 2048u);
        EXPECT_EQ(buffer->colourDesc.format, TextureFormatId::kRgb565);
        EXPECT_TRUE(buffer->colourDesc.autoMips);
        EXPECT_EQ(buffer->depthDesc.format, TextureFormatId::kDepth16);
        EXPECT_NE(buffer->flags & FrameBuffer::kPersistent, 0u);
        EXPECT_EQ(buffer->frameBuffer.Get(), view.MapBuffer().Get());
        const RenderTargetSet::Entry* compose = EntryNamed("mc");
        ASSERT_NE(compose, nullptr);
        EXPECT_EQ(compose->colourDesc.width, 256u);
        EXPECT_EQ(compose->colourDesc.format, TextureFormatId::kRgb565);
        EXPECT_FALSE(compose->colourDesc.autoMips);
        // Shown again on frames that compose nothing, so kept past the frame end.
        EXPECT_NE(compose->flags & FrameBuffer::kPersistent, 0u);
        EXPECT_EQ(compose->frameBuffer.Get(), view.ComposeTarget().Get());

        view.OnDeviceReset(0);
        EXPECT_FALSE(view.MapBuffer());
        EXPECT_FALSE(view.ComposeTarget());
        EXPECT_EQ(EntryNamed("mb"), nullptr) << "given back to the set";
        EXPECT_FALSE(MapView::RebuildRequested());
        view.OnDeviceReset(1);
        EXPECT_TRUE(MapView::ConsumeRebuildRequest());
    }
}

// The device's losses and restores reach the map view only while it is one of the device's
// resources: from its making to its end.
TEST_F(MapViewGlTest, TheMapViewHearsTheDeviceFromItsMakingToItsEnd)
{
    RenderDevice* device = RenderDevice::Get();
    ASSERT_NE(device, nullptr);
    const auto live = [device](const GpuResource* resource) {
        const std::vector<GpuResource*> resources = device->LiveResources(GpuResourceKind::Device);
        return std::find(resources.begin(), resources.end(), resource) != resources.end();
    };
    test::TableDefinitions definitions;
    MapCanvas2D canvas(renderer->Canvas(), *context);
    auto view = std::make_unique<MapView>(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    const GpuResource* resource = view.get();
    EXPECT_TRUE(live(resource));
    view.reset();
    EXPECT_FALSE(live(resource));
    EXPECT_EQ(EntryNamed("mb"), nullptr) << "its targets went back to the set";
    EXPECT_EQ(EntryNamed("mc"), nullptr);
}

TEST_F(MapViewGlTest, WallsLieOnTheExpectedPixelsOfTheMapBuffer)
{
    struct Case {
        int32_t shape, rotation;
        // A pixel on the wall (either of two neighbours may carry a line 1.5 wide) and one that
        // is not.
        int32_t onX, onY, nextX, nextY, offX, offY;
    };
    // Tile (5, 7) of square (8, 18): pixels 40..48 by 56..64.
    const Case cases[] = {
        // shape rot  on         next       off
        {0,     0,   40, 60,    39, 60,    44, 60},
        {0,     1,   44, 64,    44, 63,    44, 60},
        {0,     2,   48, 60,    47, 60,    44, 60},
        {0,     3,   44, 56,    44, 55,    44, 60},
        {2,     0,   40, 60,    39, 60,    44, 60},
        {2,     1,   44, 64,    44, 63,    44, 60},
        {2,     2,   48, 60,    47, 60,    44, 60},
        {2,     3,   44, 56,    44, 55,    44, 60},
        {9,     0,   44, 60,    44, 59,    41, 62},
        {9,     1,   44, 60,    44, 59,    41, 57},
        {9,     2,   44, 60,    44, 59,    41, 62},
        {9,     3,   44, 60,    44, 59,    41, 57},
    };
    test::TableDefinitions definitions;
    definitions.objects[1] = MapObjectTraits {};
    MapCanvas2D canvas(renderer->Canvas(), *context);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " rotation " << c.rotation);
        MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
        ASSERT_TRUE(view.MapBuffer());
        test::TableScene scene;
        scene.Square(8, 18).placements = {MapPlacement {5, 7, 0, c.shape, c.rotation, 1}};
        view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
        view.position = MapViewState {0, 8 * 32768 + 10, 0.0f, 18 * 32768 + 10};
        view.ResetSquares(view.Centre(), 8, 18);
        view.DrawSquares(1, scene, view.Centre());
        ASSERT_NE(view.Finished().Find(8, 18), nullptr);
        const bool on = MapPixel(view, c.onX, c.onY) == 0xffffffu || MapPixel(view, c.nextX, c.nextY) == 0xffffffu;
        EXPECT_TRUE(on) << std::hex << MapPixel(view, c.onX, c.onY) << " " << MapPixel(view, c.nextX, c.nextY);
        EXPECT_EQ(MapPixel(view, c.offX, c.offY), 0u) << "the buffer was cleared to black";
    }
}

TEST_F(MapViewGlTest, AMapSceneSpriteCoversOneAndAHalfTimesItsSizeAboveItsTileCorner)
{
    Texture2D texture;
    TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    ASSERT_TRUE(texture.CreateStorage(desc));
    const std::vector<uint8_t> white(4 * 4 * 4, 0xff);
    texture.UploadRegion(0, 0, 0, 4, 4, TextureFormatId::kRgba8, white.data());
    texture.SetSamplerState(PredefinedStates::Sampler(1), true);

    test::TableDefinitions definitions;
    definitions.objects[4] = MapObjectTraits {1, 1, -1, 50, 0};
    definitions.mapScenes[50] = MapSceneTraits {900, 0x00ff00, false};
    definitions.sprites[50] = MapSceneSprite {&texture, 0.0f, 0.0f, 1.0f, 1.0f, 4, 4};
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.MapBuffer());
    test::TableScene scene;
    scene.Square(8, 18).placements = {MapPlacement {5, 7, 0, 10, 0, 4}};
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    view.position = MapViewState {0, 8 * 32768 + 10, 0.0f, 18 * 32768 + 10};
    view.ResetSquares(view.Centre(), 8, 18);
    view.DrawSquares(1, scene, view.Centre());

    // Tile (5, 7) of square (8, 18) has its corner at pixel (40, 56): a 4 x 4 sprite covers
    // 6 x 6 pixels, columns 40..45 and rows 50..55.
    struct Probe {
        int32_t x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {40, 50, 0x00ff00u}, {45, 55, 0x00ff00u}, {42, 52, 0x00ff00u},
        {46, 52, 0u},        {39, 52, 0u},        {42, 56, 0u},        {42, 49, 0u},
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(MapPixel(view, probe.x, probe.y), probe.colour) << probe.x << ", " << probe.y;
}

TEST_F(MapViewGlTest, ADirtyRectangleClearsTheDepthUnderTheObjectsFootprintOnly)
{
    test::TableDefinitions definitions;
    // Two tiles along x by three along z.
    definitions.objects[77] = MapObjectTraits {2, 3, -1, -1, 0};
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.MapBuffer());
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    view.ResetSquares(view.Centre(), 10, 20);
    // As if everything were drawn: no depth left at the far plane.
    context->ClearDepthStencil(view.MapBuffer().Get(), 0, 2u, 0.0f);

    // Tile (5, 7) of square (8, 18): the footprint covers canvas pixels 40..55 by 56..79, where
    // a sprite or wall of that tile lands.
    view.OnObjectChanged(MapPlacementChange {0, 512 + 5, 1152 + 7, 0, 77});
    ASSERT_EQ(view.DirtyRects().size(), 1u);
    context->SetScissor(true, 3, 5, 7, 11);
    view.ClearDirtyRects();
    EXPECT_TRUE(view.DirtyRects().empty());
    const ScissorValue after = context->Requested().scissor;
    EXPECT_TRUE(after.enable) << "the scissor in use before is put back";
    EXPECT_EQ(after.x, 3);
    EXPECT_EQ(after.y, 5);
    EXPECT_EQ(after.width, 7);
    EXPECT_EQ(after.height, 11);
    context->SetScissor(false, 0, 0, 0, 0);

    struct Probe {
        int32_t x, y;
        float depth;
    };
    const Probe probes[] = {
        {40, 56, 1.0f}, {55, 79, 1.0f}, {47, 67, 1.0f},
        {39, 60, 0.0f}, {56, 60, 0.0f}, {47, 55, 0.0f}, {47, 80, 0.0f},
        // Where the rectangle would be with its rows counted from the other edge.
        {47, 2048 - 1 - 67, 0.0f},
    };
    context->BindFrameBuffer(view.MapBuffer().Get());
    for (const Probe& probe : probes) {
        float depth = -1.0f;
        glReadPixels(probe.x, view.BufferSize() - 1 - probe.y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        EXPECT_NEAR(depth, probe.depth, 1e-3f) << probe.x << ", " << probe.y;
    }
}

TEST_F(MapViewGlTest, MapPassScissorsOnlyAViewportSmallerThanItsTarget)
{
    struct Case {
        const char* what;
        ViewportRect viewport;
        bool scissored;
    };
    const Case cases[] = {
        {"the whole buffer",  {0, 0, 2048, 2048, 0.0f, 1.0f}, false},
        {"a part of it",      {0, 0, 1024, 2048, 0.0f, 1.0f}, true},
        {"moved",             {8, 0, 2048, 2048, 0.0f, 1.0f}, true},
    };
    test::TableDefinitions definitions;
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.MapBuffer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderView renderView;
        renderView.target = view.MapBuffer();
        renderView.clearFlags = 0;
        renderView.AddViewport(c.viewport);
        DrawState drawState;
        RenderItemLists lists;
        ASSERT_TRUE(view.Pass().Begin(drawState, *context, ShaderEffectSet {}, renderView, lists));
        ASSERT_NE(drawState.target, nullptr);
        EXPECT_EQ(drawState.target->frameBuffer, view.MapBuffer().Get());
        ASSERT_EQ(drawState.target->viewports.Size(), 1u);
        EXPECT_EQ(drawState.target->viewports[0].width, c.viewport.width);
        ASSERT_EQ(drawState.target->scissors.Size(), c.scissored ? 1u : 0u);
        if (c.scissored) {
            EXPECT_EQ(drawState.target->scissors[0].x, c.viewport.x);
            EXPECT_EQ(drawState.target->scissors[0].width, c.viewport.width);
        }
        drawState.Release();
    }
}

// The stand-in scene over squares 8..11 by 18..21, its tiles coloured as the independent tile
// map in tools/ says, which also says where each tile's middle lands in "mb".
class MapViewTerrainGlTest : public MapViewGlTest {
protected:
    static constexpr int32_t kFirstSquareX = 8;
    static constexpr int32_t kFirstSquareZ = 18;
    static constexpr int32_t kSquares = 4;
    static constexpr int32_t kTiles = kSquares * 64;

    struct TileProbe {
        int32_t tileX, tileZ, palette, px, py;
    };

    void SetUp() override
    {
        MapViewGlTest::SetUp();
        if (HasFatalFailure())
            return;
        // As the application starts: views carry their transforms, the ground is lit by the sun.
        renderer->Effects().Enable(kEffectViewTransforms);
        renderer->Effects().Enable(kEffectSunlightDirectLighting);
        ASSERT_NO_FATAL_FAILURE(ReadTileMap());
        world.tileColours = [this](int32_t tileX, int32_t tileZ) {
            const size_t at = size_t(tileX - kFirstSquareX * 64) * kTiles + size_t(tileZ - kFirstSquareZ * 64);
            return test::TerrainMapScene::kPalette[size_t(tileMap[at].palette)];
        };
        ASSERT_TRUE(world.Build(kFirstSquareX, kFirstSquareZ, kSquares));
    }
    void ReadTileMap()
    {
        std::ifstream in(std::string(KILN_MAP_BUFFER_TILES) + "/tiles.txt");
        ASSERT_TRUE(in.good());
        TileProbe probe {};
        while (in >> probe.tileX >> probe.tileZ >> probe.palette >> probe.px >> probe.py)
            tileMap.push_back(probe);
        ASSERT_EQ(tileMap.size(), size_t(kTiles * kTiles));
        for (size_t i = 0; i < tileMap.size(); ++i) {
            const TileProbe& p = tileMap[i];
            ASSERT_EQ(size_t(p.tileX - kFirstSquareX * 64) * kTiles + size_t(p.tileZ - kFirstSquareZ * 64), i)
                << "the map lists tiles x outer, z inner";
            ASSERT_TRUE(p.palette >= 0 && p.palette < int32_t(test::TerrainMapScene::kPalette.size()));
        }
    }
    void TearDown() override
    {
        world.Release();
        MapViewGlTest::TearDown();
    }

    void ExpectTileColoursInTheMapBuffer();

    test::TerrainMapScene world;
    std::vector<TileProbe> tileMap;
};

// Each tile's colour read back from "mb" at 8 pixels per tile, in the middle of the tile.
void MapViewTerrainGlTest::ExpectTileColoursInTheMapBuffer()
{
    test::TableDefinitions definitions;
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.MapBuffer());
    ASSERT_EQ(view.BufferSize(), kSquares * MapView::kSquarePixels);
    Renderer* const drawing = renderer.get();
    Scene* const current = world.scene.Get();
    MapSceneSquares source([current] { return current; }, [drawing] { return drawing; });

    // The window over squares 8..11 by 18..21, centred on square (10, 20).
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    ASSERT_EQ(view.Window().minSquareX, kFirstSquareX);
    ASSERT_EQ(view.Window().minSquareZ, kFirstSquareZ);
    view.position = MapViewState {0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100};
    view.ResetSquares(view.Centre(), 10, 20);
    SunlightEffect& sunlight = renderer->Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
    const std::array<float, 3> sceneSun = sunlight.State().sunColour.to;
    for (int32_t frame = 1; frame <= 8 && !view.Pending().IsEmpty(); ++frame)
        view.DrawSquares(frame, source, view.Centre());
    EXPECT_TRUE(view.Pending().IsEmpty()) << "every square drawn and complete";
    EXPECT_EQ(sunlight.State().sunColour.to, sceneSun) << "the scene's sun is back";
    EXPECT_EQ(view.Finished().Size(), size_t(kSquares * kSquares));
    EXPECT_EQ(source.SubtreesRendered(), uint64_t(kSquares * kSquares)) << "each terrain rendered once";

    const int32_t size = view.BufferSize();
    std::vector<uint8_t> pixels(size_t(size) * size_t(size) * 4);
    context->BindFrameBuffer(view.MapBuffer().Get());
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    int32_t wrong = 0;
    std::string firstWrong;
    for (const TileProbe& probe : tileMap) {
        ASSERT_TRUE(probe.px >= 0 && probe.px < size && probe.py >= 0 && probe.py < size);
        // Canvas rows run down the buffer, which is GL row size - 1 - y.
        const uint8_t* p = &pixels[(size_t(size - 1 - probe.py) * size_t(size) + size_t(probe.px)) * 4];
        const uint32_t expected = test::TerrainMapScene::kPalette[size_t(probe.palette)];
        // The nearest palette colour must be the tile's, and near: lighting tints, it does not
        // change a hue.
        int32_t bestDistance = INT32_MAX;
        uint32_t best = 0;
        for (uint32_t candidate : test::TerrainMapScene::kPalette) {
            int32_t distance = 0;
            for (int shift = 16, i = 0; i < 3; shift -= 8, ++i) {
                const int32_t d = int32_t(p[i]) - int32_t((candidate >> shift) & 0xff);
                distance += d * d;
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
        if (best != expected || bestDistance > 90 * 90) {
            if (wrong++ == 0) {
                firstWrong = testing::PrintToString(probe.tileX) + ", " + testing::PrintToString(probe.tileZ) + ": "
                             + testing::PrintToString(int(p[0])) + " " + testing::PrintToString(int(p[1])) + " "
                             + testing::PrintToString(int(p[2]));
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << tileMap.size() << " tiles; first at tile " << firstWrong;

    // The minimap samples "mb" shrunk, through its mipmaps, which must be made again from what
    // was drawn: at level 3 one texel is one tile of 8 x 8 pixels and carries the tile's colour.
    const FrameBuffer::TextureList& colours = view.MapBuffer()->GetColourTextures();
    ASSERT_FALSE(colours.IsEmpty());
    ASSERT_TRUE(colours[0]);
    constexpr int32_t kTileLevel = 3;
    const int32_t levelSize = size >> kTileLevel;
    std::vector<uint8_t> level(size_t(levelSize) * size_t(levelSize) * 4);
    glBindTexture(GL_TEXTURE_2D, colours[0]->Name());
    glGetTexImage(GL_TEXTURE_2D, kTileLevel, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int32_t wrongTexels = 0;
    std::string firstWrongTexel;
    for (const TileProbe& probe : tileMap) {
        const int32_t tx = probe.px / MapView::kTilePixels;
        const int32_t ty = probe.py / MapView::kTilePixels;
        const uint8_t* p = &level[(size_t(levelSize - 1 - ty) * size_t(levelSize) + size_t(tx)) * 4];
        const uint32_t expected = test::TerrainMapScene::kPalette[size_t(probe.palette)];
        int32_t bestDistance = INT32_MAX;
        uint32_t best = 0;
        for (uint32_t candidate : test::TerrainMapScene::kPalette) {
            int32_t distance = 0;
            for (int shift = 16, i = 0; i < 3; shift -= 8, ++i) {
                const int32_t d = int32_t(p[i]) - int32_t((candidate >> shift) & 0xff);
                distance += d * d;
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
        if (best != expected || bestDistance > 90 * 90) {
            if (wrongTexels++ == 0) {
                firstWrongTexel = testing::PrintToString(probe.tileX) + ", " + testing::PrintToString(probe.tileZ)
                                  + ": " + testing::PrintToString(int(p[0])) + " " + testing::PrintToString(int(p[1]))
                                  + " " + testing::PrintToString(int(p[2]));
            }
        }
    }
    EXPECT_EQ(wrongTexels, 0) << "of " << tileMap.size() << " level-" << kTileLevel << " texels; first at tile "
                              << firstWrongTexel;
}

TEST_F(MapViewTerrainGlTest, TerrainTilesCarryTheirColoursInTheMapBuffer)
{
    ExpectTileColoursInTheMapBuffer();
}

// The map is lit by its own sun: under a scene whose sun and ambient are black the ground still
// shows its colours, and the scene's black sun is back afterwards.
TEST_F(MapViewTerrainGlTest, TheMapsOwnSunLightsTheGroundUnderAnUnlitScene)
{
    SunlightEffect& sunlight = renderer->Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
    SunlightState unlit;
    unlit.sunDirection.to = {0.0f, -1.0f, 0.0f};
    sunlight.SetState(unlit);
    ExpectTileColoursInTheMapBuffer();
    EXPECT_EQ(sunlight.State().ambientColour.to, unlit.ambientColour.to);
    EXPECT_EQ(sunlight.State().thirdColour.to, unlit.thirdColour.to);
}

// The world's terrain is wound to face the world view, which the map's top-down camera sees the
// other way round: the map must draw it all the same.
class MapViewWorldWindingGlTest : public MapViewTerrainGlTest {
public:
    MapViewWorldWindingGlTest() { world.worldWinding = true; }
};

TEST_F(MapViewWorldWindingGlTest, TerrainWoundForTheWorldViewCarriesItsColoursInTheMapBuffer)
{
    ExpectTileColoursInTheMapBuffer();
}

// What the scene-backed source answers of the squares, their terrain and their scenery zones.
TEST_F(MapViewTerrainGlTest, TheSceneAnswersCellsAndTerrainStatesFromItsSquares)
{
    Scene* const current = world.scene.Get();
    MapSceneSquares source([current] { return current; }, {});

    // A cell of the grid whose square is still loading, and cells off the grid.
    MapSquareCell* loading = current->FindMapSquareCell(9, 19);
    ASSERT_NE(loading, nullptr);
    const SharedPtr<SceneEntity> kept = loading->square;
    loading->square = SharedPtr<SceneEntity>();
    loading->status = ArchiveStatus::Pending;
    EXPECT_EQ(source.GetCell(9, 19), MapSceneSource::Cell::Missing);
    EXPECT_FALSE(source.Terrain(9, 19).exists);
    loading->status = ArchiveStatus::NotFound;
    EXPECT_EQ(source.GetCell(9, 19), MapSceneSource::Cell::Empty);
    loading->square = kept;
    loading->status = ArchiveStatus::Ready;
    EXPECT_EQ(source.GetCell(9, 19), MapSceneSource::Cell::Square);
    EXPECT_EQ(source.GetCell(7, 19), MapSceneSource::Cell::Empty);
    EXPECT_EQ(source.GetCell(12, 19), MapSceneSource::Cell::Empty);

    TerrainEntity& terrain = *world.squares.front()->terrain;
    const int32_t x = world.squares.front()->squareX;
    const int32_t z = world.squares.front()->squareZ;
    struct Case {
        const char* what;
        uint8_t band, target, hidden;
        bool drawable;
        uint8_t current, targetState;
    };
    const Case cases[] = {
        {"settled at the best band", 0, 0, 0, true, 0, 0},
        {"on its way to a finer band", 3, 1, 0, true, 3, 1},
        {"no band yet counts as nothing", SceneEntity::kNoBand, 0, 0, true, 5, 0},
        {"hidden", 0, 0, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        terrain.detailBand = c.band;
        terrain.targetDetailBand = c.target;
        terrain.hidden = c.hidden;
        const MapDrawableStatus status = source.Terrain(x, z);
        EXPECT_TRUE(status.exists);
        EXPECT_EQ(status.drawable, c.drawable);
        EXPECT_FALSE(status.rebuilding);
        EXPECT_TRUE(status.ready) << "no texture source: nothing to wait for";
        EXPECT_EQ(status.current, c.current);
        EXPECT_EQ(status.target, c.targetState);
    }
    // The stand-in squares have no scenery zones: no bucket to draw into the map.
    EXPECT_FALSE(source.Bucket(x, z, 5, 5).exists);
    EXPECT_TRUE(source.Placements(x, z).empty());
    // Without a renderer nothing is rendered and the lighting is left alone.
    source.BeginSquareLighting(MapView::MapSun());
    source.EndSquareLighting();
    source.RenderTerrain(x, z, 1, RenderView {});
    EXPECT_EQ(source.SubtreesRendered(), 0u);
}

// What the scene-backed source answers of a square's scenery: the zone holding a tile as its
// bucket, with the zone's band as its state and its node's children as its items, and the
// square's placements in square-local tiles.
TEST_F(MapViewTerrainGlTest, TheSceneAnswersTileBucketsAndPlacementsFromItsZones)
{
    Scene* const current = world.scene.Get();
    Renderer* const drawing = renderer.get();
    MapSceneSquares source([current] { return current; }, [drawing] { return drawing; });
    MapSquare& square = *world.squares.front();
    const int32_t x = square.squareX;
    const int32_t z = square.squareZ;

    // A zone of tiles 0..15 by 16..31: the second cell of the first row of 16-tile zones.
    SceneNode* zoneNode = AllocateSceneNode();
    std::vector<SceneNode*> items {AllocateSceneNode(), AllocateSceneNode(), AllocateSceneNode()};
    for (SceneNode* item : items)
        zoneNode->AddChild(*item);
    auto zone = std::make_unique<SceneryZone>(zoneNode, world.scene, x, z, 0, 16, 15, 31);
    zoneNode->owner = zone.get();
    square.zones = {{nullptr, zone.get()}};

    struct Case {
        const char* what;
        uint8_t band, target;
        bool ready;
        uint8_t current, targetState;
    };
    const Case cases[] = {
        // what                                   band               target ready  current target
        {"settled at its band",                   2,                 2,     true,  2,      2},
        {"on its way to a finer band",            3,                 1,     false, 3,      1},
        {"no band yet counts as nothing",         SceneEntity::kNoBand, 0,  false, 5,      0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zone->detailBand = c.band;
        zone->targetDetailBand = c.target;
        const MapDrawableStatus bucket = source.Bucket(x, z, 5, 20);
        EXPECT_TRUE(bucket.exists);
        EXPECT_EQ(bucket.ready, c.ready);
        EXPECT_EQ(bucket.current, c.current);
        EXPECT_EQ(bucket.target, c.targetState);
        EXPECT_EQ(bucket.itemCount, 3u);
    }
    EXPECT_FALSE(source.Bucket(x, z, 5, 5).exists) << "an empty zone cell";
    EXPECT_FALSE(source.Bucket(x, z, 20, 20).exists) << "past the zone grid";

    // The zone's subtree is rendered for a tile it holds, nothing for one it does not.
    source.RenderBucket(x, z, 5, 20, 1, RenderView {});
    EXPECT_EQ(source.SubtreesRendered(), 1u);
    source.RenderBucket(x, z, 5, 5, 2, RenderView {});
    EXPECT_EQ(source.SubtreesRendered(), 1u);

    // Placements in square-local tiles, whatever form the square keeps their tiles in.
    SharedPtr<SceneryPlacement> absolute = SceneryPlacement::Create(1, x * 64 + 7, z * 64 + 63, 901,
                                                                    SceneryTransform {}, false, false, false);
    absolute->shape = 9;
    absolute->rotation = 3;
    SharedPtr<SceneryPlacement> local = SceneryPlacement::Create(0, 12, 0, 902, SceneryTransform {}, false, false, false);
    local->shape = 0;
    local->rotation = 2;
    square.sceneryPlacements = {absolute, SharedPtr<SceneryPlacement>(), local};
    const std::span<const MapPlacement> placements = source.Placements(x, z);
    ASSERT_EQ(placements.size(), 2u) << "an empty entry is skipped";
    EXPECT_EQ(placements[0].localX, 7);
    EXPECT_EQ(placements[0].localZ, 63);
    EXPECT_EQ(placements[0].level, 1);
    EXPECT_EQ(placements[0].shape, 9);
    EXPECT_EQ(placements[0].rotation, 3);
    EXPECT_EQ(placements[0].objectId, 901);
    EXPECT_EQ(placements[1].localX, 12);
    EXPECT_EQ(placements[1].localZ, 0);
    EXPECT_EQ(placements[1].rotation, 2);
    EXPECT_EQ(placements[1].objectId, 902);

    square.sceneryPlacements.clear();
    square.zones.clear();
    zone->Dispose();
    zone.reset();
    for (SceneNode* item : items)
        SceneNode::Release(item);
    SceneNode::Release(zoneNode);
}

}
}
