// Water pictures on llvmpipe against tools/water_picture_reference.py: the lit colour of a flat
// surface drawn with the real water program, and the reflection view's picture of a quad above
// the water, seen through the mirrored camera the water views hand it.

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureDesc.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/ShaderProgram.h"
#include "renderer/Renderer.h"
#include "renderer/items/ForwardView.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/water/WaterSurface.h"
#include "renderer/water/WaterViews.h"
#include "models/terrain/TerrainWater.h"
#include "settings/SettingsTestSupport.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "gl/TextureFormat.h"
#include "WaterPictureReference.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

using test::WaterPictureMatrix;
using test::WaterPictureReference;
using test::WaterPictureVec3;

// Which pixels of a read-back RGBA picture (rows bottom-up) hold one colour.
struct WaterPictureBox {
    int32_t left = 1 << 20, bottom = 1 << 20, right = -1, top = -1;
    int32_t count = 0;
};

WaterPictureBox WaterPictureBoxOf(const std::vector<uint8_t>& pixels, int32_t size, std::array<uint8_t, 3> colour)
{
    WaterPictureBox box;
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const uint8_t* p = &pixels[(size_t(y) * size + x) * 4];
            if (p[0] != colour[0] || p[1] != colour[1] || p[2] != colour[2])
                continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.bottom = std::min(box.bottom, y);
            box.top = std::max(box.top, y);
            ++box.count;
        }
    }
    return box;
}

class WaterPictureGlTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        (void)test::TestHome();
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        ASSERT_FALSE(WaterPictureReference().isNull());
    }

    void TearDown() override
    {
        surface.reset();
        target = RenderTargetPtr();
        renderer.reset();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    // The renderer, the target, the reference's quad as a water surface, its sun and its camera;
    // the flow maps, when the surface gets them, turn over `flowPeriod` ticks.
    void StartSurface(float flowPeriod = 0.0f)
    {
        const Json::Value& inputs = WaterPictureReference()["surface"]["inputs"];
        size = inputs["size"].asInt();
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(renderer->Start(test::UniqueName("water-picture")));
        target = renderer->AcquireRenderTarget("WaterPictureSurface", GL_TEXTURE_2D, size, size,
                                               TextureFormatId::kRgba8, TextureFormatId::kDepth24);
        ASSERT_TRUE(target);

        // The quad at the reference's height, its depth under every vertex.
        WaterDefinition definition;
        definition.recordIndices = {-1, -1, -1, -1, -1, -1};
        definition.normalBrdf = {inputs["normalBrdf"][1].asFloat(), inputs["normalBrdf"][2].asFloat(),
                                 inputs["normalBrdf"][3].asFloat()};
        // The water, shore foam and highlight colours and the foam depth reach the program only
        // through the definition: the draw uploads them.
        const Json::Value& packed = inputs["definition"];
        definition.colourRgba = packed["colourRgba"].asUInt();
        definition.colourArgb = packed["foamColourArgb"].asUInt();
        definition.specularRgb = packed["specularRgb"].asUInt();
        definition.foamDepth = packed["foamDepth"].asFloat();
        definition.flowPeriod = flowPeriod;
        const Json::Value& quad = inputs["quad"];
        std::vector<WaterVertex> vertices(4);
        for (size_t i = 0; i < 4; ++i) {
            WaterVertex& vertex = vertices[i];
            vertex.position[0] = int16_t(quad[i % 2 == 0 ? 0 : 2].asInt());
            vertex.position[1] = int16_t(inputs["height"].asInt());
            vertex.position[2] = int16_t(quad[i < 2 ? 1 : 3].asInt());
            vertex.depth = int16_t(inputs["depth"].asInt());
            for (Json::ArrayIndex c = 0; c < 4; ++c)
                vertex.colour[c] = uint8_t(inputs["vertexColour"][c].asInt());
        }
        // The item adds 16383 on x and z for the packed positions; the model takes it off again.
        model.m[12] = -16383.0f;
        model.m[14] = -16383.0f;
        surface = std::make_unique<WaterSurface>(
            std::array<float, 3> {quad[0].asFloat(), 0.0f, quad[1].asFloat()},
            std::array<float, 3> {quad[2].asFloat(), 1.0f, quad[3].asFloat()}, true, definition,
            std::vector<WaterTextureRecord> {}, WaterTextureRecord {}, std::vector<uint16_t> {0, 1, 2, 2, 1, 3},
            std::move(vertices), model.m);
        ASSERT_EQ(surface->IndexCount(), 6u);

        // The sun, the ambient light and the camera, as their effects upload them.
        ShaderEffectRegistry& registry = renderer->Effects();
        registry.Enable(kEffectViewTransforms);
        registry.Enable(kEffectSunlightDirectLighting);
        registry.Enable(kEffectClipPlane);
        SunlightState sunlight;
        sunlight.SetDefaults();
        sunlight.sunDirection.to = WaterPictureVec3(inputs["sunDirection"]);
        sunlight.sunColour.to = WaterPictureVec3(inputs["sunColour"]);
        sunlight.ambientColour.to = WaterPictureVec3(inputs["ambient"]);
        registry.EffectAs<SunlightEffect>(kEffectSunlightDirectLighting).SetState(sunlight);
        CameraMatrices::Set(camera, WaterPictureMatrix(inputs["view"]), WaterPictureMatrix(inputs["projection"]));
        ViewTransformsBlockData transforms;
        SceneRenderer::FillViewTransforms(transforms, camera);
        registry.EffectAs<ViewTransformsEffect>(kEffectViewTransforms).WriteBlock(transforms);
    }

    // Files the surface for a view running pass `viewPass` with `effects`, draws the item filed
    // in (`row`, bucket 3) with an opaque blend into the cleared target and reads the target back
    // (RGBA, rows bottom-up). Only with `normalMaps` may the flow maps bend the normal.
    void DrawSurface(uint32_t viewPass, uint32_t row, const ShaderEffectSet& effects, std::vector<uint8_t>& pixels,
                     bool normalMaps = false)
    {
        RenderView view;
        view.camera = camera;
        Frustum::FromMatrices(view.frustum, camera.view, camera.projection);
        IdlePass pass(viewPass);
        view.AddPass(&pass);
        view.flags |= RenderView::kWaitForPrograms;
        RenderItemLists lists;
        surface->SubmitToRenderLists(lists, renderer.get(), view, effects);
        ASSERT_EQ(lists.Bucket(row, 3).entries.size(), 1u);
        RenderItem& item = *lists.Bucket(row, 3).entries[0].item;
        const PassProgramSlot& slot = surface->programSlots[row];
        ASSERT_NE(slot.entry, nullptr);
        for (size_t id : {kEffectWaterFoamMap, kEffectReflection, kEffectRefraction})
            EXPECT_FALSE(slot.active.Has(id)) << id;
        EXPECT_EQ(slot.active.Has(kEffectWaterNormalMaps), normalMaps);
        ShaderProgram& program = slot.entry->program;
        program.WaitCompiled();
        const uint32_t name = program.Name();
        ASSERT_NE(name, 0u);

        RenderContext& context = *RenderDevice::Get()->MainContext();
        FrameBuffer* frameBuffer = target.Get();
        context.ClearColour(frameBuffer, 0.0f, 0.0f, 0.0f, 0.0f);
        DrawState state;
        TargetState& targetState = state.MutableTargetState();
        targetState.viewports.PushBack(ViewportRect {0, 0, size, size, 0.0f, 1.0f});
        targetState.SetFrameBuffer(context, frameBuffer);
        PipelineState& pipeline = state.MutablePipelineState();
        pipeline.blend = StockStates::OpaqueBlend();
        pipeline.depthStencil = StockStates::DepthOff();
        pipeline.raster = StockStates::FillNoCullNoMultisample();
        item.Draw(renderer.get(), state, view, row, effects);
        state.Release();
        lists.ReleaseAll();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        pixels.assign(size_t(size) * size * 4, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer->Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // The target stays bound: the context believes it is, and binds it for the next clear
        // only when it believes otherwise.
    }

    const uint8_t* Pixel(const std::vector<uint8_t>& pixels, const Json::Value& sample) const
    {
        return &pixels[(size_t(sample["y"].asInt()) * size + sample["x"].asInt()) * 4];
    }

    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<WaterSurface> surface;
    RenderTargetPtr target;
    Matrix44 model;
    CameraMatrices camera;
    int32_t size = 0;
};

ShaderEffectSet WaterPictureEffects(std::initializer_list<size_t> ids)
{
    ShaderEffectSet set;
    for (size_t id : ids)
        set.Set(id);
    return set;
}

// With flow, foam maps, reflection and refraction off, every pixel of a flat surface shows the
// water and vertex colours lit by the ambient light and the sun, the sun's highlight and the
// shore foam, as the reference evaluates them at the pixel's centre.
TEST_F(WaterPictureGlTest, AFlatSurfaceShowsTheLitWaterColourOfTheReference)
{
    ASSERT_NO_FATAL_FAILURE(StartSurface());
    std::vector<uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(DrawSurface(WaterSurface::kLitSlot, WaterSurface::kLitSlot,
                                        WaterPictureEffects({kEffectViewTransforms, kEffectWaterParameters,
                                                             kEffectSpecularLighting, kEffectSunlightDirectLighting}),
                                        pixels));
    const Json::Value& samples = WaterPictureReference()["surface"]["pixels"];
    ASSERT_GE(samples.size(), 10u);
    for (const Json::Value& sample : samples) {
        const uint8_t* p = Pixel(pixels, sample);
        for (Json::ArrayIndex c = 0; c < 4; ++c)
            EXPECT_NEAR(int32_t(p[c]), sample["rgba"][c].asInt(), 2)
                << "pixel (" << sample["x"].asInt() << ", " << sample["y"].asInt() << ") channel " << c;
    }
    // Dropping any one term of the formula moves some sample past the tolerance.
    for (const char* term : {"ambient", "sun", "specular", "shore"}) {
        int32_t largest = 0;
        for (const Json::Value& sample : samples)
            for (Json::ArrayIndex c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(sample["rgba"][c].asInt() - sample["without"][term][c].asInt()));
        EXPECT_GT(largest, 4) << term;
    }
}

// A 4 x 4 flow map of one texel value: red and green hold the slope along x and z, 128 for none.
SharedPtr<GpuTexture> WaterPictureFlowMap(uint8_t slopeZ)
{
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 128;
        pixels[i + 1] = slopeZ;
        pixels[i + 2] = 0;
        pixels[i + 3] = 255;
    }
    TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = TextureFormatId::kRgba8;
    TextureLevelData level;
    level.data = pixels.data();
    level.size = pixels.size();
    auto texture = MakeHeapShared<GpuTexture>();
    EXPECT_TRUE(texture->CreateStorage2D(desc, &level, pixels.size()));
    return texture;
}

// The two flow-map layers cross-fade in step with the flow: half way through a period (tick 2
// of 4) the second layer jumps back and only the first shows, so a flat first layer gives the
// flat surface's colours of the reference although the second tips the normal towards the sun; at the
// period's start the second layer shows alone and the colours move.
TEST_F(WaterPictureGlTest, HalfWayThroughAFlowPeriodOnlyTheFirstFlowMapShows)
{
    ASSERT_NO_FATAL_FAILURE(StartSurface(4.0f));
    surface->textures[WaterSurface::kFlow1] = WaterPictureFlowMap(128);
    surface->textures[WaterSurface::kFlow2] = WaterPictureFlowMap(255);
    const ShaderEffectSet effects = WaterPictureEffects({kEffectViewTransforms, kEffectWaterParameters,
                                                         kEffectWaterNormalMaps, kEffectSpecularLighting,
                                                         kEffectSunlightDirectLighting});
    const Json::Value& samples = WaterPictureReference()["surface"]["pixels"];
    ASSERT_GE(samples.size(), 10u);
    struct Case {
        int32_t worldTick;
        bool flat;
    };
    for (const Case c : {Case {2, true}, Case {6, true}, Case {0, false}, Case {4, false}}) {
        SCOPED_TRACE(c.worldTick);
        surface->SetFlowTick(c.worldTick);
        std::vector<uint8_t> pixels;
        ASSERT_NO_FATAL_FAILURE(DrawSurface(WaterSurface::kLitSlot, WaterSurface::kLitSlot, effects, pixels, true));
        int32_t largest = 0;
        for (const Json::Value& sample : samples) {
            const uint8_t* p = Pixel(pixels, sample);
            for (Json::ArrayIndex ch = 0; ch < 3; ++ch)
                largest = std::max(largest, std::abs(int32_t(p[ch]) - sample["rgba"][ch].asInt()));
        }
        if (c.flat) {
            EXPECT_LE(largest, 2);
        } else {
            EXPECT_GT(largest, 8);
        }
    }
}

// The colour pass that feeds the reflection draws the surface with the clip plane: fragments on
// its negative side are discarded, the others keep the surface's colour.
TEST_F(WaterPictureGlTest, TheClipPlaneDiscardsTheSurfaceOnItsWrongSide)
{
    ASSERT_NO_FATAL_FAILURE(StartSurface());
    struct Case {
        const char* what;
        std::array<float, 4> plane;
        // Which samples stay: every one, none, or those with world x above 0.
        enum { kAll, kNone, kPositiveX } keeps;
    };
    const Case cases[] = {
        {"plane under the water", {0.0f, 1.0f, 0.0f, 10.0f}, Case::kAll},
        {"plane over the water", {0.0f, 1.0f, 0.0f, -10.0f}, Case::kNone},
        // The reflection plane of this very water: its interpolated heights straddle the plane
        // by rounding errors, and none of its pixels may go.
        {"plane through the water", {0.0f, 1.0f, 0.0f, 0.0f}, Case::kAll},
        {"upright plane through the middle", {1.0f, 0.0f, 0.0f, 0.0f}, Case::kPositiveX},
    };
    const Json::Value& samples = WaterPictureReference()["surface"]["pixels"];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipPlaneBlockData block;
        block.clipPlane = c.plane;
        renderer->Effects().EffectAs<ClipPlaneEffect>(kEffectClipPlane).WriteBlock(block);
        std::vector<uint8_t> pixels;
        ASSERT_NO_FATAL_FAILURE(DrawSurface(2, WaterSurface::kReflectedSlot,
                                            WaterPictureEffects({kEffectViewTransforms, kEffectWaterParameters,
                                                                 kEffectSpecularLighting, kEffectSunlightDirectLighting,
                                                                 kEffectClipPlane}),
                                            pixels));
        ASSERT_TRUE(surface->programSlots[WaterSurface::kReflectedSlot].active.Has(kEffectClipPlane));
        int32_t kept = 0;
        int32_t dropped = 0;
        for (const Json::Value& sample : samples) {
            const float x = sample["world"][0].asFloat();
            // Samples within a few units of the upright plane may fall either way.
            if (c.keeps == Case::kPositiveX && std::abs(x) < 20.0f)
                continue;
            const bool expectKept = c.keeps == Case::kAll || (c.keeps == Case::kPositiveX && x > 0.0f);
            const uint8_t* p = Pixel(pixels, sample);
            if (expectKept) {
                ++kept;
                for (Json::ArrayIndex ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(int32_t(p[ch]), sample["rgba"][ch].asInt(), 2)
                        << "pixel (" << sample["x"].asInt() << ", " << sample["y"].asInt() << ")";
            } else {
                ++dropped;
                EXPECT_EQ(p[3], 0) << "pixel (" << sample["x"].asInt() << ", " << sample["y"].asInt() << ")";
            }
        }
        EXPECT_GT(c.keeps == Case::kNone ? dropped : kept, 0);
        if (c.keeps == Case::kPositiveX) {
            EXPECT_GT(dropped, 0);
        }
    }
}

// The reflection view's side of the renderer for the picture: one square with one flat water
// surface, and a view renderer that draws a red quad above the water and a green one below it
// with the view's camera into a frame buffer of its own, discarding what lies below the clip
// plane the water views uploaded.
class WaterPictureMirrorHost final : public WaterViewHost {
public:
    WaterPictureMirrorHost(const Json::Value& reference, GLuint frameBuffer, int32_t size)
        : m_reference(reference), m_frameBuffer(frameBuffer), m_size(size)
    {
    }

    bool ReflectionOn() const override { return true; }
    bool CausticsOn() const override { return false; }
    void SceneSquares(int32_t& countX, int32_t& countZ) const override { countX = countZ = 1; }
    bool SquareWater(int32_t, int32_t, const Frustum&, std::vector<WaterSurfaceCandidate>& out) override
    {
        const float height = m_reference["height"].asFloat();
        WaterSurfaceCandidate& candidate = out.emplace_back();
        candidate.boxMin = {-5000.0f, height, -5000.0f};
        candidate.boxMax = {5000.0f, height, 5000.0f};
        candidate.height = height;
        return true;
    }
    bool WaterAlwaysVisible() const override { return false; }
    float FrameSeconds() const override { return 0.1f; }
    void RecordMainProjection(const Matrix44&) override {}
    void ResetWaterScreenBox() override {}
    void AddSquareToWaterScreenBox(int32_t, int32_t) override {}
    void SetReflection(const CameraMatrices&, const Frustum&, float) override {}
    void SetCaustics(const CameraMatrices&, const Frustum&, float) override {}
    bool ReflectionTarget(RenderTargetPtr&, int32_t& width, int32_t& height) override
    {
        width = height = m_size;
        return true;
    }
    std::array<float, 4> SceneBackground() const override { return {0.0f, 0.0f, 1.0f, 1.0f}; }
    void UploadClipPlane(const std::array<float, 4>& plane) override { m_clipPlane = plane; }
    bool CausticsTargets(RenderTargetPtr&, RenderTargetPtr&, int32_t&, int32_t&) override { return false; }
    void ClearCausticsInteger(int32_t) override {}
    RenderPass* Pass(uint32_t id) override
    {
        m_pass = std::make_unique<IdlePass>(id);
        return m_pass.get();
    }

    void RenderView(hvn::RenderView& view, const ShaderEffectSet&, int32_t, bool) override
    {
        ++views;
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        const ViewportRect& viewport = *view.Viewports().begin();
        glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glClearColor(view.clearColour[0], view.clearColour[1], view.clearColour[2], view.clearColour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        const GLuint program = Program();
        ASSERT_NE(program, 0u);
        glUseProgram(program);
        glUniformMatrix4fv(glGetUniformLocation(program, "uViewProj"), 1, GL_FALSE, view.camera.viewProjection.m);
        glUniform4fv(glGetUniformLocation(program, "uClip"), 1, m_clipPlane.data());
        DrawQuad(program, m_reference["quad"], m_reference["quadColour"]);
        DrawQuad(program, m_reference["below"], m_reference["belowColour"]);
        glUseProgram(0);
        glDeleteProgram(program);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    int32_t views = 0;

private:
    static GLuint Compile(GLenum kind, const char* source)
    {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        EXPECT_EQ(ok, GL_TRUE);
        return shader;
    }

    static GLuint Program()
    {
        const GLuint vs = Compile(GL_VERTEX_SHADER,
                                  "#version 130\nin vec3 aPosition;\nuniform mat4 uViewProj;\nout vec3 vWorld;\n"
                                  "void main() { vWorld = aPosition; gl_Position = uViewProj * vec4(aPosition, 1.0); }\n");
        const GLuint fs = Compile(GL_FRAGMENT_SHADER,
                                  "#version 130\nin vec3 vWorld;\nuniform vec4 uClip;\nuniform vec4 uColour;\n"
                                  "out vec4 oColour;\n"
                                  "void main() { if (dot(vec4(vWorld, 1.0), uClip) < 0.0) discard; oColour = uColour; }\n");
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glBindAttribLocation(program, 0, "aPosition");
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        return ok == GL_TRUE ? program : 0;
    }

    static void DrawQuad(GLuint program, const Json::Value& corners, const Json::Value& colour)
    {
        std::array<float, 12> positions {};
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            for (Json::ArrayIndex c = 0; c < 3; ++c)
                positions[i * 3 + c] = corners[i][c].asFloat();
        glUniform4f(glGetUniformLocation(program, "uColour"), colour[0].asFloat(), colour[1].asFloat(),
                    colour[2].asFloat(), colour[3].asFloat());
        GLuint array = 0;
        GLuint buffer = 0;
        glGenVertexArrays(1, &array);
        glBindVertexArray(array);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(positions), positions.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &array);
    }

    const Json::Value& m_reference;
    GLuint m_frameBuffer;
    int32_t m_size;
    std::array<float, 4> m_clipPlane {};
    std::unique_ptr<IdlePass> m_pass;
};

// The reflection view sees the quad above the water through the camera mirrored at the plane:
// read back, the quad covers the pixels the reference's mirrored camera gives it (not those of
// the unmirrored camera), nothing under the water is drawn, and the clear keeps alpha 0.
TEST_F(WaterPictureGlTest, TheReflectionViewShowsTheQuadMirroredAtTheWater)
{
    const Json::Value& reference = WaterPictureReference()["mirror"];
    const int32_t size = reference["size"].asInt();
    GLuint texture = 0;
    GLuint frameBuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    WaterPictureMirrorHost host(reference, frameBuffer, size);
    WaterViewState state;
    CameraMatrices camera;
    const Json::Value& eye = reference["eye"];
    const Json::Value& target = reference["target"];
    Matrix44 view;
    Matrix44::LookAt(view, Vector3f {eye[0].asFloat(), eye[1].asFloat(), eye[2].asFloat()},
                     Vector3f {target[0].asFloat(), target[1].asFloat(), target[2].asFloat()},
                     Vector3f {0.0f, 1.0f, 0.0f}, 0.1f);
    CameraMatrices::Set(camera, view, WaterPictureMatrix(reference["projection"]));
    Frustum frustum;
    Frustum::FromMatrices(frustum, camera.view, camera.projection);
    WaterViews::SetUp(host, state, camera, frustum);
    ASSERT_EQ(state.waterFound, 1);
    ShaderEffectSet effects;
    effects.Set(kEffectReflection);
    WaterViews::Render(host, state, effects);
    ASSERT_EQ(host.views, 1);

    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteTextures(1, &texture);

    // Pixel centres inside the reference's box are red; the box's edges may round either way.
    const WaterPictureBox red = WaterPictureBoxOf(pixels, size, {255, 0, 0});
    const Json::Value& box = reference["box"];
    ASSERT_GT(red.count, 0);
    EXPECT_NEAR(red.left, box[0].asFloat(), 1.0f);
    EXPECT_NEAR(red.bottom, box[1].asFloat(), 1.0f);
    EXPECT_NEAR(red.right + 1, box[2].asFloat(), 1.0f);
    EXPECT_NEAR(red.top + 1, box[3].asFloat(), 1.0f);
    EXPECT_EQ(red.count, (red.right - red.left + 1) * (red.top - red.bottom + 1));
    // What lies under the water never shows in the reflection.
    EXPECT_EQ(WaterPictureBoxOf(pixels, size, {0, 255, 0}).count, 0);
    // The background clears with alpha 0.
    const WaterPictureBox background = WaterPictureBoxOf(pixels, size, {0, 0, 255});
    EXPECT_EQ(background.count + red.count, size * size);
    EXPECT_EQ(pixels[3], 0);
}

} // namespace
} // namespace hvn
