// The composition on llvmpipe: a map buffer of known coloured blocks turned and zoomed into "mc",
// read back and compared with a rotation of the same blocks worked out here, and a polygon
// element filled and outlined on top.
#include "renderer/map/MapCanvas2D.h"
#include "renderer/map/MapView.h"

#include "renderer/map/MapViewTestSupport.h"
#include "renderer/passes/RendererGlFixture.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "gl/RenderTargetSet.h"
#include "renderer/canvas/Canvas2D.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kComposeGlBlock = 64;
constexpr double kComposeGlPi = 3.14159265358979323846;

// Block (bx, by) of the buffer, by counted in canvas rows from the top: one of 27 colours whose
// channels are 0, 0x80 or 0xff, so that neighbours in either direction differ.
uint32_t ComposeGlBlockColour(int32_t bx, int32_t by)
{
    static constexpr uint32_t kLevels[3] = {0x00, 0x80, 0xff};
    const int32_t index = (bx * 7 + by * 13) % 27;
    return kLevels[index / 9] << 24 | kLevels[(index / 3) % 3] << 16 | kLevels[index % 3] << 8 | 0xffu;
}

class MapViewComposeGlTest : public test::RendererGlFixture {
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
        // The canvas's polygon batches hand their index buffers to the process-wide recycle pool
        // when the renderer goes; the next test's context reuses the same GL names, so pooled
        // buffers of this context must not outlive it.
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
    }
    // Fills "mb" with the blocks through the canvas, as the drawing step writes it.
    void FillBuffer(MapView& view, MapCanvas2D& canvas)
    {
        const int32_t size = view.BufferSize();
        canvas.BeginTarget(view.MapBuffer().Get(), size);
        for (int32_t by = 0; by < size / kComposeGlBlock; ++by) {
            for (int32_t bx = 0; bx < size / kComposeGlBlock; ++bx)
                renderer->Canvas().FillRect(bx * kComposeGlBlock, by * kComposeGlBlock, kComposeGlBlock,
                                            kComposeGlBlock, ComposeGlBlockColour(bx, by));
        }
        canvas.Flush();
        canvas.EndTarget();
        const FrameBuffer::TextureList& colours = view.MapBuffer()->GetColourTextures();
        ASSERT_FALSE(colours.IsEmpty());
        colours[0]->GenerateMipmaps();
    }
    // "mc" in canvas rows (top first), RGBA.
    std::vector<uint8_t> ReadCompose(MapView& view)
    {
        const int32_t size = view.ComposeSize();
        std::vector<uint8_t> gl(size_t(size) * size * 4);
        context->BindFrameBuffer(view.ComposeTarget().Get());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
        std::vector<uint8_t> rows(gl.size());
        for (int32_t y = 0; y < size; ++y)
            std::copy_n(gl.begin() + ptrdiff_t(size_t(size - 1 - y) * size * 4), size_t(size) * 4,
                        rows.begin() + ptrdiff_t(size_t(y) * size * 4));
        return rows;
    }
    // "mb" north row first: the canvas writes the buffer's north edge as its last row, which
    // is the first row GL reads back.
    std::vector<uint8_t> ReadBuffer(MapView& view)
    {
        const int32_t size = view.BufferSize();
        std::vector<uint8_t> gl(size_t(size) * size * 4);
        context->BindFrameBuffer(view.MapBuffer().Get());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
        return gl;
    }
};

void ComposeGlWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The picture against tools/map_compose_reference.py, a model of the turn written apart from the
// client: nearest texel, or a neighbour's where the picture has an edge.
TEST_F(MapViewComposeGlTest, TheComposedPictureIsThePythonModelsTurnOfTheBuffer)
{
    struct Case {
        double yawDegrees;
        float zoom;
        float east, north;
    };
    const Case cases[] = {
        {0.0,  1.0f, 0.0f,     0.0f},
        {0.0,  1.0f, 640.0f,   640.0f},
        {30.0, 1.0f, 0.0f,     0.0f},
        {30.0, 1.0f, -1280.0f, 1920.0f},
        {30.0, 2.5f, 3200.0f,  -640.0f},
    };
    test::TableDefinitions definitions;
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.MapBuffer());
    ASSERT_TRUE(view.ComposeTarget());
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    FillBuffer(view, canvas);
    if (HasFatalFailure())
        return;
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("kiln-map-compose-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    ComposeGlWrite(directory / "mb.rgba", ReadBuffer(view));

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yawDegrees << " zoom " << c.zoom << " at " << c.east << ", "
                                        << c.north);
        view.zoomCurrent = c.zoom;
        MapViewState at = view.Centre();
        at.x += c.east;
        at.z += c.north;
        view.Compose(at, float(c.yawDegrees * kComposeGlPi / 180.0));
        ComposeGlWrite(directory / "mc.rgba", ReadCompose(view));

        // 64 world units per buffer pixel; north is up, so a point north of the centre lies in
        // a row nearer the top.
        const double column = view.BufferSize() / 2 + c.east / 64.0;
        const double row = view.BufferSize() / 2 - c.north / 64.0;
        const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/map_compose_reference.py "
            + (directory / "mb.rgba").string() + " " + std::to_string(view.BufferSize()) + " "
            + (directory / "mc.rgba").string() + " " + std::to_string(view.ComposeSize()) + " "
            + std::to_string(c.yawDegrees) + " " + std::to_string(c.zoom) + " " + std::to_string(column) + " "
            + std::to_string(row);
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, pipe) != nullptr)
                output += line;
            EXPECT_EQ(pclose(pipe), 0) << output;
        }
        int checked = 0;
        int wrong = -1;
        ASSERT_EQ(std::sscanf(output.c_str(), "checked %d wrong %d", &checked, &wrong), 2) << output;
        EXPECT_GT(checked, 40000) << "most of the picture is inside the buffer";
        EXPECT_EQ(wrong, 0) << output;
    }
    std::filesystem::remove_all(directory);
}

TEST_F(MapViewComposeGlTest, TheBufferIsTurnedByTheYawAndZoomedAboutThePlayer)
{
    struct Case {
        double yawDegrees;
        float zoom;
        // The composed point's offset from the window centre, world units.
        float east, north;
    };
    const Case cases[] = {
        {30.0,   1.0f, 0.0f,    0.0f},
        {30.0,   2.0f, 1920.0f, 3200.0f},
        {-100.0, 1.5f, -2560.0f, 640.0f},
    };
    test::TableDefinitions definitions;
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.MapBuffer());
    ASSERT_TRUE(view.ComposeTarget());
    ASSERT_EQ(view.BufferSize(), 2048);
    ASSERT_EQ(view.ComposeSize(), 256);
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    FillBuffer(view, canvas);
    if (HasFatalFailure())
        return;

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yawDegrees << " zoom " << c.zoom);
        const double yaw = c.yawDegrees * kComposeGlPi / 180.0;
        view.zoomCurrent = c.zoom;
        MapViewState at = view.Centre();
        at.x += c.east;
        at.z += c.north;
        view.Compose(at, float(yaw));
        const std::vector<uint8_t> pixels = ReadCompose(view);

        // The model: a pixel centre of "mc" turned back about the middle lands on the buffer
        // drawn with the composed point in the middle, north up, `zoom` pixels per buffer pixel.
        // The buffer's canvas rows run south to north, so its north edge is its last row.
        const double half = 128.0;
        const double scale = c.zoom;
        const double cosYaw = std::cos(yaw);
        const double sinYaw = std::sin(yaw);
        const double playerColumn = 1024.0 + c.east / 64.0;
        const double playerRowFromNorth = 1024.0 - c.north / 64.0;
        const double margin = std::max(2.0, 2.0 / scale);
        int checked = 0;
        int wrong = 0;
        for (int32_t y = 0; y < 256; ++y) {
            for (int32_t x = 0; x < 256; ++x) {
                const double px = x + 0.5 - half;
                const double py = y + 0.5 - half;
                const double ux = px * cosYaw + py * sinYaw;
                const double uy = -px * sinYaw + py * cosYaw;
                const double column = playerColumn + ux / scale;
                const double rowFromNorth = playerRowFromNorth + uy / scale;
                const double row = 2048.0 - rowFromNorth;
                if (column < margin || column > 2048.0 - margin || row < margin || row > 2048.0 - margin)
                    continue;
                const double inX = std::fmod(column, kComposeGlBlock);
                const double inY = std::fmod(row, kComposeGlBlock);
                if (inX < margin || inX > kComposeGlBlock - margin || inY < margin || inY > kComposeGlBlock - margin)
                    continue;
                const uint32_t expected =
                    ComposeGlBlockColour(int32_t(column) / kComposeGlBlock, int32_t(row) / kComposeGlBlock);
                const uint8_t* got = &pixels[(size_t(y) * 256 + size_t(x)) * 4];
                ++checked;
                const int channels[3] = {int(expected >> 24), int((expected >> 16) & 0xff),
                                         int((expected >> 8) & 0xff)};
                bool same = true;
                for (int i = 0; i < 3; ++i)
                    same = same && std::abs(int(got[i]) - channels[i]) <= 8;
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": got " << int(got[0]) << " " << int(got[1])
                                  << " " << int(got[2]) << ", expected " << std::hex << expected;
            }
        }
        EXPECT_GT(checked, 30000) << "most of the picture lies away from block edges";
        EXPECT_EQ(wrong, 0) << "of " << checked;
    }
}

TEST_F(MapViewComposeGlTest, APolygonElementIsFilledAndOutlinedInMc)
{
    test::TableDefinitions definitions;
    MapElementDefinition& element = definitions.AddElement(9);
    element.polygon = MapElementPolygon::Create();
    MapElementPolygon& polygon = *element.polygon;
    // A square 40 x 40 pixels at zoom 1 (40 x 62.98 units), south-west corner at the centre.
    const int32_t side = 2519;
    polygon.points.PushBack({0, 0});
    polygon.points.PushBack({side, 0});
    polygon.points.PushBack({side, side});
    polygon.points.PushBack({0, side});
    for (int32_t index : {0, 1, 2, 0, 2, 3})
        polygon.triangles.PushBack(index);
    polygon.fillColour = 0x0000ffffu;
    polygon.edgeColours.PushBack(0xff0000ffu);
    polygon.edgeColours.PushBack(0x00ff00ffu);
    for (int32_t index : {0, 0, 1})
        polygon.edgeColourIndexes.PushBack(index);

    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.ComposeTarget());
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    const MapViewState at = view.Centre();
    MapIconRecord record;
    record.worldX = int32_t(at.x);
    record.worldZ = int32_t(at.z);
    record.id = 9;
    view.Elements() = {record};
    view.zoomCurrent = 1.0f;
    view.Compose(at, 0.0f);
    const std::vector<uint8_t> pixels = ReadCompose(view);
    const auto colourAt = [&](int32_t x, int32_t y) {
        const uint8_t* p = &pixels[(size_t(y) * 256 + size_t(x)) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // Corners at (128, 128), (168, 128), (168, 88), (128, 88): the inside is blue, the south
    // and east edges red, the north edge and the closing west edge green.
    struct Probe {
        int32_t x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {148, 108, 0x0000ffu}, {135, 95, 0x0000ffu}, {160, 120, 0x0000ffu},
        {148, 150, 0u},        {110, 108, 0u},       {180, 108, 0u},
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(colourAt(probe.x, probe.y), probe.colour) << probe.x << ", " << probe.y;
    // An outline pixel lies on the edge or its neighbour (a one-pixel line between pixel rows).
    const auto lineNear = [&](int32_t x, int32_t y, bool vertical, uint32_t colour) {
        for (int32_t d = -1; d <= 1; ++d) {
            if (colourAt(vertical ? x + d : x, vertical ? y : y + d) == colour)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(lineNear(148, 128, false, 0xff0000u)) << "south edge";
    EXPECT_TRUE(lineNear(168, 108, true, 0xff0000u)) << "east edge";
    EXPECT_TRUE(lineNear(148, 88, false, 0x00ff00u)) << "north edge";
    EXPECT_TRUE(lineNear(128, 108, true, 0x00ff00u)) << "closing west edge";
}

TEST_F(MapViewComposeGlTest, AnElementSpriteLandsWhereTheTurnedIconModelPutsItsPoint)
{
    Texture2D white;
    TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    ASSERT_TRUE(white.CreateStorage(desc));
    const std::vector<uint8_t> texels(4 * 4 * 4, 0xff);
    white.UploadRegion(0, 0, 0, 4, 4, TextureFormatId::kRgba8, texels.data());
    white.SetSamplerState(PredefinedStates::Sampler(1), true);

    test::TableDefinitions definitions;
    definitions.AddElement(3);
    definitions.elementSprites[3] = MapSceneSprite {&white, 0.0f, 0.0f, 1.0f, 1.0f, 4, 4};
    MapCanvas2D canvas(renderer->Canvas(), *context);
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.MapBuffer());
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    canvas.BeginTarget(view.MapBuffer().Get(), view.BufferSize());
    renderer->Canvas().FillRect(0, 0, view.BufferSize(), view.BufferSize(), 0x000000ffu);
    canvas.Flush();
    canvas.EndTarget();

    struct Case {
        double yawDegrees;
        float zoom;
        // The element's offset from the composed point, world units.
        double east, north;
    };
    const Case cases[] = {
        {30.0,   1.0f, 3000.0, 2000.0},
        {0.0,    1.0f, -4000.0, 1000.0},
        {-100.0, 1.5f, 2500.0, -3000.0},
        {135.0,  2.0f, -1000.0, -1500.0},
    };
    const MapViewState at = view.Centre();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yawDegrees << " zoom " << c.zoom << " at " << c.east << ", "
                                        << c.north);
        MapIconRecord record;
        record.worldX = int32_t(at.x + c.east);
        record.worldZ = int32_t(at.z + c.north);
        record.id = 3;
        view.Elements() = {record};
        view.zoomCurrent = c.zoom;
        const double yaw = c.yawDegrees * kComposeGlPi / 180.0;
        view.Compose(at, float(yaw));
        const std::vector<uint8_t> pixels = ReadCompose(view);

        // The 4 x 4 sprite at scale (0.5 + zoom) is a square centred on its point.
        const int32_t half = int32_t(2.0 * (0.5 + double(c.zoom)));
        double sumX = 0.0;
        double sumY = 0.0;
        int count = 0;
        for (int32_t y = 0; y < 256; ++y) {
            for (int32_t x = 0; x < 256; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * 256 + size_t(x)) * 4];
                if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                    sumX += x + 0.5;
                    sumY += y + 0.5;
                    ++count;
                }
            }
        }
        ASSERT_EQ(count, 4 * half * half) << "one sprite of side " << 2 * half;

        // tools/map_compose_reference.py works the point through the icon camera itself.
        const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/map_compose_reference.py icon 256 "
            + std::to_string(c.zoom) + " " + std::to_string(c.yawDegrees) + " " + std::to_string(at.x) + " "
            + std::to_string(at.z) + " " + std::to_string(record.worldX) + " " + std::to_string(record.worldZ);
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, pipe) != nullptr)
                output += line;
            EXPECT_EQ(pclose(pipe), 0) << output;
        }
        int modelX = 0;
        int modelY = 0;
        ASSERT_EQ(std::sscanf(output.c_str(), "%d %d", &modelX, &modelY), 2) << output;
        EXPECT_NEAR(sumX / count, modelX, 1.0);
        EXPECT_NEAR(sumY / count, modelY, 1.0);
        const MapView::ComposePixel projected = view.ProjectToMap(record.worldX, record.worldZ);
        EXPECT_NEAR(projected.x, modelX, 1) << "ProjectToMap";
        EXPECT_NEAR(projected.y, modelY, 1) << "ProjectToMap";

        // The same at the buffer's scale: 62.98 world units per pixel at zoom 1, turned clockwise
        // by the yaw.
        const double unitsPerPixel = double(int32_t(256.0f * 64.0f / c.zoom)) * (15872.0 / 32256.0) / 128.0;
        const double east = double(record.worldX) - double(at.x);
        const double north = double(record.worldZ) - double(at.z);
        EXPECT_NEAR(sumX / count, 128.0 + (east * std::cos(yaw) + north * std::sin(yaw)) / unitsPerPixel, 1.0);
        EXPECT_NEAR(sumY / count, 128.0 + (east * std::sin(yaw) - north * std::cos(yaw)) / unitsPerPixel, 1.0);
    }
}

TEST_F(MapViewComposeGlTest, NothingIsComposedWhileTheTargetsAreGone)
{
    test::TableDefinitions definitions;
    test::LoggingCanvas canvas;
    MapView view(&renderer->SharedTargets(), definitions, canvas, 200, 200, 4);
    ASSERT_TRUE(view.ComposeTarget());
    view.ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
    view.Compose(view.Centre(), 0.0f);
    EXPECT_EQ(canvas.quads.size(), 1u);
    view.OnDeviceReset(0);
    view.Compose(view.Centre(), 0.0f);
    EXPECT_EQ(canvas.quads.size(), 1u) << "no draw into the window's frame buffer";
    EXPECT_EQ(canvas.targetDepth, 0);
    view.OnDeviceReset(1);
    (void)MapView::ConsumeRebuildRequest();
    view.Compose(view.Centre(), 0.0f);
    EXPECT_EQ(canvas.quads.size(), 2u);
}

}
}
