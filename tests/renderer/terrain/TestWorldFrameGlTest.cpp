// The flat 3 x 3 test world drawn on llvmpipe from what the client makes of it: the terrain build
// job's triangles of every square, in their built vertex colours, through the view transforms of
// the reference camera, with the stock depth test and back-face culling. Against the independent
// rasteriser's albedo image (tools/world_reference.py: the unlit tile colour each pixel shows)
// this checks where the ground lies, which square wins each pixel and that the picture is neither
// mirrored nor culled away; lighting, fog and tone are left to the reference's other images.
#ifdef KILN_WORLD_GROUND

#include "archive/DataBlock.h"
#include "camera/CameraDescription.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "core/Matrix33.h"
#include "core/Quaternion.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "gl/DrawState.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "models/terrain/TerrainBuildInput.h"
#include "models/terrain/TerrainBuildJob.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/StockStates.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr int32_t kWorldFrameSquareUnits = 64 * 512;
// Packed x and z are stored less this; the ground program adds it back.
constexpr int32_t kWorldFramePackedOffset = 16383;
// The albedo image's pixels without ground.
constexpr std::array<uint8_t, 3> kWorldFrameBackground {255, 0, 255};
constexpr std::array<float, 16> kWorldFrameIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::string WorldFramePath(const std::string& name)
{
    return std::string(KILN_WORLD_GROUND) + "/" + name;
}

Json::Value WorldFrameJson(const std::string& path)
{
    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return Json::Value();
    return root;
}

std::vector<uint8_t> WorldFrameBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An RGB PNG as rows from the top, three bytes a pixel; empty when it cannot be read.
std::vector<uint8_t> WorldFramePng(const std::string& path, uint32_t& width, uint32_t& height)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    width = image.width;
    height = image.height;
    return pixels;
}

// The built level-0 triangles of every square, as (x, y, z) relative to the eye and the built
// vertex colour (r, g, b, 1), seven floats a corner. Relative positions keep float precision
// at the world's coordinates of some 400,000 units.
std::vector<float> WorldFrameVertices(const Json::Value& ground, const std::array<double, 3>& eye, size_t& corners)
{
    std::vector<float> out;
    corners = 0;
    for (const Json::Value& square : ground["squares"]) {
        SharedPtr<TerrainBuildInput> input = MakeTerrainBuildInput();
        input->squareX = square["x"].asInt();
        input->squareZ = square["z"].asInt();
        input->files.push_back(MakeSharedBlock(WorldFrameBytes(WorldFramePath(square["file"].asString()))));
        for (const std::string& id : ground["layers"].getMemberNames()) {
            SharedRef<TileLayerDefinition> layer = MakeHeapShared<TileLayerDefinition>(nullptr, std::stoi(id));
            layer->textureId = ground["layers"][id].asInt();
            input->layerDefinitions.push_back(layer);
        }
        for (const std::string& id : ground["bases"].getMemberNames()) {
            SharedRef<TileBaseDefinition> base = MakeHeapShared<TileBaseDefinition>(nullptr, std::stoi(id));
            base->id2 = ground["bases"][id].asInt();
            input->baseDefinitions.push_back(base);
        }
        TerrainBuildJob job(input);
        if (job.Execute(nullptr) != ArchiveStatus::Ready)
            return {};
        auto* result = static_cast<TerrainBuildResult*>(job.Output().Get());
        if (result == nullptr || !result->levels[0])
            return {};
        for (const PackedTerrainVertex& v : result->levels[0]->packedVertices) {
            const double x = double(input->squareX) * kWorldFrameSquareUnits + v.position[0] + kWorldFramePackedOffset;
            const double z = double(input->squareZ) * kWorldFrameSquareUnits + v.position[2] + kWorldFramePackedOffset;
            out.insert(out.end(), {float(x - eye[0]), float(double(v.position[1]) - eye[1]), float(z - eye[2]),
                                   float(v.colour[0]) / 255.0f, float(v.colour[1]) / 255.0f,
                                   float(v.colour[2]) / 255.0f, 1.0f});
            ++corners;
        }
    }
    return out;
}

class TestWorldFrameGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        reference = WorldFrameJson(WorldFramePath("reference/reference.json"));
        ASSERT_TRUE(reference["camera"].isObject());
        width = reference["camera"]["width"].asInt();
        height = reference["camera"]["height"].asInt();
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = width;
        desc.height = height;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        context = made.get();
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
    }

    void TearDown() override
    {
        layout.Init();
        vertexBuffer.Release();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    // The view-projection of the reference camera with the eye at the origin: the orientation
    // of the rotation whose rows are side (up x forward), up and forward of looking from the eye
    // at the target with the world's y up, as the camera description holds it.
    Matrix44 ViewProjection() const
    {
        const Json::Value& c = reference["camera"];
        const Vector3f eye {c["eye"][0].asFloat(), c["eye"][1].asFloat(), c["eye"][2].asFloat()};
        const Vector3f target {c["target"][0].asFloat(), c["target"][1].asFloat(), c["target"][2].asFloat()};
        const Vector3f forward = Vector3f::Normalized({target.x - eye.x, target.y - eye.y, target.z - eye.z});
        const Vector3f side = Vector3f::Normalized(Vector3f::Cross({0.0f, 1.0f, 0.0f}, forward));
        const Vector3f up = Vector3f::Cross(forward, side);
        Matrix33 axes;
        const Vector3f rows[3] = {side, up, forward};
        for (int row = 0; row < 3; ++row) {
            axes.m[3 * row] = rows[row].x;
            axes.m[3 * row + 1] = rows[row].y;
            axes.m[3 * row + 2] = rows[row].z;
        }
        CameraDescription camera;
        CameraDescription::InitDefaults(camera);
        camera.fieldOfView = c["fovRadians"].asFloat();
        camera.aspect = float(width) / float(height);
        camera.nearPlane = c["near"].asFloat();
        camera.farPlane = c["far"].asFloat();
        Matrix33ToQuaternion(camera.orientation, axes);
        camera.position = {0.0f, 0.0f, 0.0f};
        CameraMatrices block;
        ViewTransforms::FromCamera(block, camera);
        return block.viewProjection;
    }

    // Draws the vertices cleared to the albedo background; the picture as rows from the top.
    std::vector<uint8_t> Draw(const std::vector<float>& vertices, size_t corners)
    {
        static VertexAttributeDesc descriptors[2];
        descriptors[0].Init("aPos", 2, 0, 0, 0);
        descriptors[1].Init("aColour", 3, 0, 10, 0);
        format.Assign(descriptors, 2);
        if (!vertexBuffer.CreateVertexBuffer(uint32_t(vertices.size() * sizeof(float)), vertices.data()))
            return {};
        layout.Init();
        layout.Assign(&format, &vertexBuffer);
        ShaderProgram& program = PrimitiveProgramSet::Instance()->Program(0);
        const Matrix44 viewProjection = ViewProjection();
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kWorldFrameIdentity.data(), true);
        program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), viewProjection.m, true);
        DrawState state;
        state.SetVertexLayout(&layout);
        PipelineState& pipeline = state.MutablePipelineState();
        pipeline.program = &program;
        pipeline.blend = StockStates::OpaqueBlend();
        pipeline.depthStencil = StockStates::DepthLess();
        pipeline.raster = StockStates::CullBack();
        context->Clear(float(kWorldFrameBackground[0]) / 255.0f, float(kWorldFrameBackground[1]) / 255.0f,
                       float(kWorldFrameBackground[2]) / 255.0f, 1.0f);
        context->ClearBoundDepthStencil(0, 2, 1.0f);
        context->ApplyDrawState(state);
        context->DrawArrays(GL_TRIANGLES, 0, int32_t(corners));
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        state.Release();
        // GL's rows run from the bottom; the images' from the top.
        std::vector<uint8_t> rows(size_t(width) * size_t(height) * 3, 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (size_t k = 0; k < 3; ++k)
                    rows[(size_t(y) * size_t(width) + size_t(x)) * 3 + k] =
                        rgba[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4 + k];
        return rows;
    }

    Json::Value reference;
    int32_t width = 0;
    int32_t height = 0;
    RenderContext* context = nullptr;
    VertexAttributeSet format;
    GpuBuffer vertexBuffer;
    VertexLayout layout;
};

TEST_F(TestWorldFrameGlTest, TheBuiltGroundCoversThePixelsTheReferenceDrawsInTheSameSquaresColours)
{
    // The builder's colours are those of the colour table's power 0.7.
    ASSERT_NE(BuildHslToRgbTable(0.7f), nullptr);
    const Json::Value ground = WorldFrameJson(WorldFramePath("ground.json"));
    ASSERT_EQ(ground["squares"].size(), 9u);
    const Json::Value& c = reference["camera"];
    const std::array<double, 3> eye {c["eye"][0].asDouble(), c["eye"][1].asDouble(), c["eye"][2].asDouble()};
    size_t corners = 0;
    const std::vector<float> vertices = WorldFrameVertices(ground, eye, corners);
    ASSERT_EQ(corners, 9u * 64 * 64 * 2 * 3);

    uint32_t albedoWidth = 0;
    uint32_t albedoHeight = 0;
    const std::vector<uint8_t> albedo = WorldFramePng(WorldFramePath("reference/albedo.png"), albedoWidth, albedoHeight);
    uint32_t edgeWidth = 0;
    uint32_t edgeHeight = 0;
    const std::vector<uint8_t> edges = WorldFramePng(WorldFramePath("reference/edges.png"), edgeWidth, edgeHeight);
    ASSERT_EQ(albedoWidth, uint32_t(width));
    ASSERT_EQ(albedoHeight, uint32_t(height));
    ASSERT_EQ(edgeWidth, uint32_t(width));
    ASSERT_EQ(edgeHeight, uint32_t(height));

    const std::vector<uint8_t> drawn = Draw(vertices, corners);
    ASSERT_EQ(drawn.size(), albedo.size());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Off the reference's triangle-edge band every pixel shows the same thing: ground of the
    // same square's colour, or no ground. On the band the two rasterisers may pick either
    // neighbour. The view sits over the corner where four squares meet, so a mirrored or
    // turned picture puts other colours there.
    size_t compared = 0;
    size_t differing = 0;
    size_t groundPixels = 0;
    std::vector<std::array<uint8_t, 3>> squaresSeen;
    std::string first;
    for (size_t p = 0; p < size_t(width) * size_t(height); ++p) {
        const std::array<uint8_t, 3> want {albedo[3 * p], albedo[3 * p + 1], albedo[3 * p + 2]};
        const std::array<uint8_t, 3> got {drawn[3 * p], drawn[3 * p + 1], drawn[3 * p + 2]};
        if (want != kWorldFrameBackground) {
            ++groundPixels;
            bool known = false;
            for (const auto& seen : squaresSeen)
                known = known || seen == want;
            if (!known)
                squaresSeen.push_back(want);
        }
        if (edges[3 * p] != 0)
            continue;
        ++compared;
        if (got != want && ++differing <= 5)
            first += "pixel (" + std::to_string(p % size_t(width)) + ", " + std::to_string(p / size_t(width))
                     + "): " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2])
                     + " against " + std::to_string(want[0]) + "," + std::to_string(want[1]) + ","
                     + std::to_string(want[2]) + "\n";
    }
    EXPECT_EQ(differing, 0u) << first;
    // The band covers about half of the 320 x 180 frame (the far tiles are a few pixels wide).
    EXPECT_GT(compared, size_t(width) * size_t(height) / 4) << "most pixels are compared";
    EXPECT_GT(groundPixels, 0u);
    EXPECT_EQ(squaresSeen.size(), 4u) << "the view shows the four squares around the corner";
}

} // namespace
} // namespace hvn

#endif
