// The flat 3 x 3 test world drawn on llvmpipe from what the client makes of it: the terrain build
// job's triangles of every square, in their built vertex colours, through the view transforms of
// the reference camera, with the stock depth test and back-face culling. Against the independent
// rasteriser's albedo image (tools/world_reference.py: the unlit tile colour each pixel shows)
// this checks where the ground lies, which square wins each pixel and that the picture is neither
// mirrored nor culled away. The same triangles through the client's ground program (linear tile
// colours, the record's sun and distance fog) and its tone-mapping composite (operator 0, sRGB
// output) are held against the reference frame itself.
#ifdef KILN_WORLD_GROUND

#include "TestWorldPictureSupport.h"
#include "TestWorldPng.h"

#include "archive/DataBlock.h"
#include "camera/CameraDescription.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "core/Matrix33.h"
#include "core/Quaternion.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "gl/DeviceCapabilities.h"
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
#include "scene/EnvironmentRecord.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectSet.h"
#include "shaders/ShaderSourceGenerator.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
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

// The built level-0 triangles of every square, as (x, y, z) relative to the eye and the built
// vertex colour (r, g, b, 1), seven floats a corner; with `normals`, the built normal (x, y, z)
// follows the position, ten floats a corner. Relative positions keep float precision at the
// world's coordinates of some 400,000 units.
std::vector<float> WorldFrameVertices(const Json::Value& ground, const std::array<double, 3>& eye, size_t& corners,
                                      bool normals = false)
{
    std::vector<float> out;
    corners = 0;
    for (const Json::Value& square : ground["squares"]) {
        SharedPtr<TerrainBuildInput> input =
            TestWorldSquareInput(ground, square, TestWorldReadBytes(WorldFramePath(square["file"].asString())));
        TerrainBuildJob job(input);
        if (job.Execute(nullptr) != ArchiveStatus::Ready)
            return {};
        auto* result = static_cast<TerrainBuildResult*>(job.Output().Get());
        if (result == nullptr || !result->levels[0])
            return {};
        for (const PackedTerrainVertex& v : result->levels[0]->packedVertices) {
            const double x = double(input->squareX) * kWorldFrameSquareUnits + v.position[0] + kWorldFramePackedOffset;
            const double z = double(input->squareZ) * kWorldFrameSquareUnits + v.position[2] + kWorldFramePackedOffset;
            out.insert(out.end(), {float(x - eye[0]), float(double(v.position[1]) - eye[1]), float(z - eye[2])});
            if (normals)
                out.insert(out.end(), {float(v.normalFog[0]) / 127.0f, float(v.normalFog[1]) / 127.0f,
                                       float(v.normalFog[2]) / 127.0f});
            out.insert(out.end(), {float(v.colour[0]) / 255.0f, float(v.colour[1]) / 255.0f,
                                   float(v.colour[2]) / 255.0f, 1.0f});
            ++corners;
        }
    }
    return out;
}

// The ground program's attributes in location order.
const std::vector<const char*> kWorldFrameGroundAttributes = {
    "aVertexPosition", "aVertexNormal_FogProportion", "aMaterialSettingsSlotXY_MaterialSettingsSlotXY2",
    "aMaterialSettingsSlotXY3", "aTextureScale", "aVertexColour", "aTextureWeight", "aMaterialProperties"};
constexpr GLuint kWorldFrameNormalLocation = 1;
constexpr GLuint kWorldFrameColourLocation = 5;

// A program of the two texts with its attributes bound in order; 0, with the logs added to
// `log`, when it does not link.
GLuint WorldFrameLink(const std::string& vertex, const std::string& fragment, const std::vector<const char*>& attributes,
                      std::string& log)
{
    GLuint program = glCreateProgram();
    const std::string* texts[2] = {&vertex, &fragment};
    for (int stage = 0; stage < 2; ++stage) {
        GLuint shader = glCreateShader(stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        const char* text = texts[stage]->c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        char shaderLog[4096] = {};
        glGetShaderInfoLog(shader, sizeof shaderLog, nullptr, shaderLog);
        log += shaderLog;
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    for (size_t i = 0; i < attributes.size(); ++i)
        glBindAttribLocation(program, GLuint(i), attributes[i]);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE)
        return program;
    char programLog[4096] = {};
    glGetProgramInfoLog(program, sizeof programLog, nullptr, programLog);
    log += programLog;
    glDeleteProgram(program);
    return 0;
}

// How the lit frame is drawn: the client's way, or with one of its steps changed, to show that
// the comparison sees each step.
struct WorldFrameLook {
    const char* name;
    bool linearInputs;
    bool fog;
    bool srgbOutput;
    int32_t toneOperator;
};

// How a drawn frame agrees with the reference frame, channel by channel within `kWorldFrameTolerance`.
struct WorldFrameAgreement {
    size_t pixels = 0;
    size_t agreeing = 0;
    // Disagreeing pixels off the reference's triangle-edge band.
    size_t offEdgeDiffering = 0;
    std::string first;

    [[nodiscard]] bool Holds() const { return offEdgeDiffering == 0 && agreeing * 1000 >= pixels * 995; }
};

constexpr int kWorldFrameTolerance = 3;

WorldFrameAgreement WorldFrameCompare(const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& want,
                                      const std::vector<uint8_t>& edges, uint32_t width)
{
    WorldFrameAgreement agreement;
    if (drawn.size() != want.size() || edges.size() != want.size())
        return agreement;
    agreement.pixels = want.size() / 3;
    for (size_t p = 0; p < agreement.pixels; ++p) {
        bool near = true;
        for (size_t k = 0; k < 3; ++k)
            near = near && std::abs(int(drawn[3 * p + k]) - int(want[3 * p + k])) <= kWorldFrameTolerance;
        if (near) {
            ++agreement.agreeing;
            continue;
        }
        if (edges[3 * p] != 0 || ++agreement.offEdgeDiffering > 5)
            continue;
        agreement.first += "pixel (" + std::to_string(p % width) + ", " + std::to_string(p / width) + "): "
                           + std::to_string(drawn[3 * p]) + "," + std::to_string(drawn[3 * p + 1]) + ","
                           + std::to_string(drawn[3 * p + 2]) + " against " + std::to_string(want[3 * p]) + ","
                           + std::to_string(want[3 * p + 1]) + "," + std::to_string(want[3 * p + 2]) + "\n";
    }
    return agreement;
}

class TestWorldFrameGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        reference = TestWorldReadJson(WorldFramePath("reference/reference.json"));
        ASSERT_TRUE(reference["camera"].isObject());
        width = reference["camera"]["width"].asInt();
        height = reference["camera"]["height"].asInt();
        std::string failure;
        context = TestWorldCreateContext(width, height, failure);
        ASSERT_NE(context, nullptr) << failure;
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
    }

    void TearDown() override
    {
        layout.Init();
        vertexBuffer.Release();
        PrimitiveProgramSet::Destroy();
        TestWorldDestroyContext();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    // The view-projection of the reference camera with the eye at the origin: the orientation
    // of the rotation whose rows are side (up x forward), up and forward of looking from the eye
    // at the target with the world's y up, as the camera description holds it.
    Matrix44 ViewProjection() const
    {
        CameraDescription camera = TestWorldCamera(reference["camera"], float(width) / float(height));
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
        return TopRows(rgba);
    }

    // The ground through the client's ground program into a float target cleared to the fog
    // colour (the scene's clear colour), lit by the record's values as the environment hands them
    // to the sun and fog blocks (the environment test holds these to the reference's), then
    // through the client's tone-mapping composite into 8 bits, as the chain's last step draws it:
    // bloom and colour remapping off, the reference's average luminance. Rows from the top.
    std::vector<uint8_t> DrawLit(const std::vector<float>& vertices, size_t corners, const WorldFrameLook& look,
                                 const EnvironmentRecord& record, std::string& log)
    {
        const Json::Value& lighting = reference["lighting"];
        DeviceCapabilities caps = RenderDevice::Get()->Caps();
        caps.uniformBuffers = false;
        ShaderEffectSet effects;
        for (size_t id : {size_t(kEffectViewTransforms), size_t(kEffectVertexColour), size_t(kEffectSunlightDirectLighting)})
            effects.Set(id);
        if (look.linearInputs)
            effects.Set(kEffectGammaCorrectInputs);
        if (look.fog)
            effects.Set(kEffectFogDistance);
        const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
        const GLuint ground = WorldFrameLink(catalogue.Vertex(6)->Generate(effects, caps),
                                             catalogue.Fragment(6)->Generate(effects, caps), kWorldFrameGroundAttributes, log);
        ToneMapBloomSwitches switches;
        switches.toneMapOperator = look.toneOperator;
        switches.bloom = false;
        switches.toneMapping = true;
        switches.srgbOutput = look.srgbOutput;
        switches.colourCorrection = false;
        const GLuint composite = WorldFrameLink(FullScreenVertexSource(caps), FragmentWithHeader(caps, ToneMapBloomSource::Build(switches)),
                                                {"aPos", "aTexCoord"}, log);
        if (ground == 0 || composite == 0)
            return {};

        // Targets: the scene's float colour with depth, the 1 x 1 average luminance, the 8-bit output.
        GLuint textures[3] = {};
        glGenTextures(3, textures);
        const float averageLuminance[4] = {lighting["averageLuminance"].asFloat(), 0.0f, 0.0f, 1.0f};
        const std::array<std::pair<GLenum, std::array<int32_t, 2>>, 3> formats {{
            {GL_RGBA32F, {width, height}}, {GL_RGBA32F, {1, 1}}, {GL_RGBA8, {width, height}}}};
        for (size_t i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(formats[i].first), formats[i].second[0], formats[i].second[1], 0, GL_RGBA,
                         GL_FLOAT, i == 1 ? averageLuminance : nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        GLuint depth = 0;
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        GLuint frameBuffers[2] = {};
        glGenFramebuffers(2, frameBuffers);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffers[0]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffers[1]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[2], 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

        GLuint vertexArray = 0;
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        GLuint buffers[2] = {};
        glGenBuffers(2, buffers);

        // The ground: positions relative to the eye (the eye at the origin) in their packed form,
        // less the offset the program adds back.
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffers[0]);
        glViewport(0, 0, width, height);
        const std::array<float, 3> fog {lighting["fogColour"][0].asFloat(), lighting["fogColour"][1].asFloat(),
                                        lighting["fogColour"][2].asFloat()};
        glClearColor(fog[0], fog[1], fog[2], 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        // The reference culls nothing; the context's own state is put back at the end.
        const GLboolean culling = glIsEnabled(GL_CULL_FACE);
        const GLboolean blending = glIsEnabled(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        std::vector<float> packed = vertices;
        constexpr size_t stride = 10;
        for (size_t i = 0; i < packed.size(); i += stride) {
            packed[i] -= float(kWorldFramePackedOffset);
            packed[i + 2] -= float(kWorldFramePackedOffset);
        }
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(packed.size() * sizeof(float)), packed.data(), GL_STATIC_DRAW);
        const GLsizei bytes = GLsizei(stride * sizeof(float));
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, bytes, nullptr);
        glVertexAttribPointer(kWorldFrameNormalLocation, 3, GL_FLOAT, GL_FALSE, bytes, reinterpret_cast<void*>(3 * sizeof(float)));
        glVertexAttribPointer(kWorldFrameColourLocation, 4, GL_FLOAT, GL_FALSE, bytes, reinterpret_cast<void*>(6 * sizeof(float)));
        for (GLuint location : {0u, kWorldFrameNormalLocation, kWorldFrameColourLocation})
            glEnableVertexAttribArray(location);
        for (GLuint unused : {2u, 3u, 4u, 6u, 7u})
            glVertexAttrib4f(unused, 0.0f, 0.0f, 0.0f, 0.0f);
        glUseProgram(ground);
        const Matrix44 viewProjection = ViewProjection();
        glUniformMatrix4fv(glGetUniformLocation(ground, "uModelMatrix"), 1, GL_FALSE, kWorldFrameIdentity.data());
        glUniformMatrix4fv(glGetUniformLocation(ground, "uViewMatrix"), 1, GL_FALSE, kWorldFrameIdentity.data());
        glUniformMatrix4fv(glGetUniformLocation(ground, "uViewProjMatrix"), 1, GL_FALSE, viewProjection.m);
        glUniform3f(glGetUniformLocation(ground, "uCameraPosition"), 0.0f, 0.0f, 0.0f);
        glUniform1f(glGetUniformLocation(ground, "uFade"), 1.0f);
        const Json::Value& sun = lighting["sunDirection"];
        glUniform3f(glGetUniformLocation(ground, "uInvSunDirection"), -sun[0].asFloat(), -sun[1].asFloat(), -sun[2].asFloat());
        const Json::Value& sunColour = lighting["sunColour"];
        glUniform3f(glGetUniformLocation(ground, "uSunColour"), sunColour[0].asFloat(), sunColour[1].asFloat(), sunColour[2].asFloat());
        const Json::Value& ambient = lighting["ambientColour"];
        glUniform3f(glGetUniformLocation(ground, "uAmbientColour"), ambient[0].asFloat(), ambient[1].asFloat(), ambient[2].asFloat());
        // The fog block: colour; 1 / (end - start), end, the sky's fall-off (not read by the
        // ground), and the record's density.
        const float fogStart = lighting["fogStart"].asFloat();
        const float fogEnd = lighting["fogEnd"].asFloat();
        glUniform4f(glGetUniformLocation(ground, "uFogColour"), fog[0], fog[1], fog[2], 1.0f);
        glUniform4f(glGetUniformLocation(ground, "uFogParams"), 1.0f / (fogEnd - fogStart), fogEnd, 0.0f, record.fogParams[2]);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(corners));
        glDisable(GL_DEPTH_TEST);
        for (GLuint location : {0u, kWorldFrameNormalLocation, kWorldFrameColourLocation})
            glDisableVertexAttribArray(location);

        // The composite over the whole output.
        const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
        glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffers[1]);
        glUseProgram(composite);
        const char* toneNames[5] = {"uMinBlackLum", "uMaxWhiteLum", "uExposureKey", "uMinAutoExposure", "uMaxAutoExposure"};
        for (Json::ArrayIndex i = 0; i < 5; ++i)
            glUniform1f(glGetUniformLocation(composite, toneNames[i]), lighting["toneValues"][i].asFloat());
        const std::pair<const char*, GLuint> bound[2] = {{"sSceneHDRTex", textures[0]}, {"sAvgLumTex", textures[1]}};
        for (GLuint unit = 0; unit < 2; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, bound[unit].second);
            glUniform1i(glGetUniformLocation(composite, bound[unit].first), GLint(unit));
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());

        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        if (culling == GL_TRUE)
            glEnable(GL_CULL_FACE);
        if (blending == GL_TRUE)
            glEnable(GL_BLEND);
        for (GLuint unit = 0; unit < 2; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteBuffers(2, buffers);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteFramebuffers(2, frameBuffers);
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(3, textures);
        glDeleteProgram(ground);
        glDeleteProgram(composite);
        return TopRows(rgba);
    }

    // RGBA rows from the bottom as RGB rows from the top.
    std::vector<uint8_t> TopRows(const std::vector<uint8_t>& rgba) const
    {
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
    const Json::Value ground = TestWorldReadJson(WorldFramePath("ground.json"));
    ASSERT_EQ(ground["squares"].size(), 9u);
    const Json::Value& c = reference["camera"];
    const std::array<double, 3> eye {c["eye"][0].asDouble(), c["eye"][1].asDouble(), c["eye"][2].asDouble()};
    size_t corners = 0;
    const std::vector<float> vertices = WorldFrameVertices(ground, eye, corners);
    ASSERT_EQ(corners, 9u * 64 * 64 * 2 * 3);

    uint32_t albedoWidth = 0;
    uint32_t albedoHeight = 0;
    const std::vector<uint8_t> albedo =
        TestWorldReadPng(WorldFramePath("reference/albedo.png"), PNG_FORMAT_RGB, albedoWidth, albedoHeight);
    uint32_t edgeWidth = 0;
    uint32_t edgeHeight = 0;
    const std::vector<uint8_t> edges =
        TestWorldReadPng(WorldFramePath("reference/edges.png"), PNG_FORMAT_RGB, edgeWidth, edgeHeight);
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

// At least 99.5 % of the pixels within 3/255 of the reference frame in each channel, and every
// pixel that is not on the reference's triangle-edge band. The reference is lit, fogged,
// tone-mapped with operator 0 and sRGB-encoded from the builder's description alone; the client's
// frame here is drawn by its own ground program and composite. Two cameras: the reference camera
// over the corner of four squares, whose ground lies short of the fog, and one high above it,
// looking down through the fog's whole range to the far plane. Each changed step (tile colours
// left in display space, no distance fog, no sRGB output, another tone operator) must break the
// agreement for at least one camera, so that the comparison is shown to see it.
TEST_F(TestWorldFrameGlTest, TheLitToneMappedGroundAgreesWithTheReferenceFrames)
{
    ASSERT_NE(BuildHslToRgbTable(0.7f), nullptr);
    const Json::Value ground = TestWorldReadJson(WorldFramePath("ground.json"));
    ASSERT_EQ(ground["squares"].size(), 9u);
    const std::vector<uint8_t> recordBytes = TestWorldReadBytes(WorldFramePath(ground["environment"].asString()));
    const SharedPtr<EnvironmentRecord> record = EnvironmentRecord::DecodeShared(recordBytes.data(), recordBytes.size());
    ASSERT_TRUE(record);
    // The record's fog density is not zero: a density applied per world unit fogs the ground
    // away.
    EXPECT_GT(record->fogParams[2], 0.0f);

    const WorldFrameLook looks[] = {
        {"the client's frame", true, true, true, 0},
        {"tile colours left in display space", false, true, true, 0},
        {"no distance fog", true, false, true, 0},
        {"no sRGB output", true, true, false, 0},
        {"tone operator 1", true, true, true, 1},
    };
    std::array<bool, std::size(looks)> broken {};
    for (const char* camera : {"reference", "reference-high"}) {
        SCOPED_TRACE(camera);
        const std::string folder = std::string(camera) + "/";
        reference = TestWorldReadJson(WorldFramePath(folder + "reference.json"));
        ASSERT_TRUE(reference["camera"].isObject());
        ASSERT_EQ(reference["camera"]["width"].asInt(), width);
        ASSERT_EQ(reference["camera"]["height"].asInt(), height);
        ASSERT_EQ(reference["lighting"]["toneOperator"].asInt(), 0);
        const Json::Value& c = reference["camera"];
        const std::array<double, 3> eye {c["eye"][0].asDouble(), c["eye"][1].asDouble(), c["eye"][2].asDouble()};
        size_t corners = 0;
        const std::vector<float> vertices = WorldFrameVertices(ground, eye, corners, true);
        ASSERT_EQ(corners, 9u * 64 * 64 * 2 * 3);
        uint32_t frameWidth = 0;
        uint32_t frameHeight = 0;
        const std::vector<uint8_t> want =
            TestWorldReadPng(WorldFramePath(folder + "reference.png"), PNG_FORMAT_RGB, frameWidth, frameHeight);
        uint32_t edgeWidth = 0;
        uint32_t edgeHeight = 0;
        const std::vector<uint8_t> edges =
            TestWorldReadPng(WorldFramePath(folder + "edges.png"), PNG_FORMAT_RGB, edgeWidth, edgeHeight);
        ASSERT_EQ(frameWidth, uint32_t(width));
        ASSERT_EQ(frameHeight, uint32_t(height));
        ASSERT_EQ(edgeWidth, uint32_t(width));
        ASSERT_EQ(edgeHeight, uint32_t(height));

        for (size_t i = 0; i < std::size(looks); ++i) {
            const WorldFrameLook& look = looks[i];
            SCOPED_TRACE(look.name);
            std::string log;
            const std::vector<uint8_t> drawn = DrawLit(vertices, corners, look, *record, log);
            ASSERT_EQ(drawn.size(), want.size()) << log;
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            const WorldFrameAgreement agreement = WorldFrameCompare(drawn, want, edges, uint32_t(width));
            std::cout << "[ world frame ] " << camera << ", " << look.name << ": " << agreement.agreeing << " of "
                      << agreement.pixels << " pixels within " << kWorldFrameTolerance << "/255, "
                      << agreement.offEdgeDiffering << " differing off the edge band\n";
            if (i == 0) {
                EXPECT_EQ(agreement.offEdgeDiffering, 0u) << agreement.first;
                EXPECT_GE(agreement.agreeing * 1000, agreement.pixels * 995);
            }
            broken[i] = broken[i] || !agreement.Holds();
        }
    }
    for (size_t i = 1; i < std::size(looks); ++i)
        EXPECT_TRUE(broken[i]) << looks[i].name << " agrees with the reference as well";
}

} // namespace
} // namespace hvn

#endif
