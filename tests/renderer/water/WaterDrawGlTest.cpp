// Water items drawn with their real programs on llvmpipe: the water uniforms as GL holds them
// after the draw, the refraction bucket's opaque blend, and the caustics pass binding the
// caustics image (or, with the stencil variant, sampling it instead).

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/ShaderProgram.h"
#include "renderer/Renderer.h"
#include "renderer/items/ForwardView.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/sceneview/RendererWaterHost.h"
#include "renderer/water/WaterReflection.h"
#include "renderer/water/WaterRenderItem.h"
#include "renderer/water/WaterSurface.h"
#include "renderer/water/WaterSurfaceHolder.h"
#include "models/terrain/TerrainWater.h"
#include "settings/SettingsTestSupport.h"
#include "shaders/BlockEffects.h"
#include "shaders/CausticsEffect.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "gl/TextureFormat.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

ShaderEffectSet WaterDrawGlEffects(std::initializer_list<size_t> ids)
{
    ShaderEffectSet set;
    for (size_t id : ids)
        set.Set(id);
    return set;
}

class WaterDrawGlTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        // The renderer's program store lives under the user folders, which the first reader
        // fixes for the whole process: they must be the test's own HOME, not the user's.
        (void)test::TestHome();
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        DeviceCapabilities caps = device->Caps();
        caps.imageLoadStore = true;
        caps.integerTextures = true;
        caps.shaderLevel = std::max(caps.shaderLevel, 3);
        device->SetCaps(caps);
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(renderer->Start(test::UniqueName("water")));
    }

    void TearDown() override
    {
        surface.reset();
        renderer.reset();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    // A quad of water 1,000 units ahead of the camera, with the foam map present.
    void MakeSurface()
    {
        WaterDefinition definition;
        definition.recordIndices = {0, -1, 1, -1, -1, -1};
        definition.flowScales = {2.0f, 4.0f};
        definition.foam = 8.0f;
        definition.foamDepth = 3.0f;
        definition.normalBrdf = {0.02f, 40.0f, 0.5f};
        definition.colourRgba = 0x336699CCu;
        definition.colourArgb = 0x80FF4020u;
        definition.specularRgb = 0x10C0E0u;
        definition.reflectionStrength = 0.625f;
        definition.normalMapStrengths = {0.375f, 0.125f};
        definition.flowDistance = 2.5f;
        definition.flowPeriod = 4.0f;
        definition.uvRotation = 0.5f;
        definition.heightOffset = 12.0f;
        const std::vector<WaterTextureRecord> records {{256.0f, true}, {64.0f, true}};
        std::vector<WaterVertex> vertices(4);
        for (size_t i = 0; i < 4; ++i) {
            vertices[i].position[0] = int16_t(i % 2 == 0 ? -500 : 500);
            vertices[i].position[1] = 0;
            vertices[i].position[2] = int16_t(i < 2 ? 1000 : 2000);
            vertices[i].depth = 40;
            vertices[i].colour[0] = vertices[i].colour[1] = vertices[i].colour[2] = vertices[i].colour[3] = 255;
        }
        model.m[12] = -16383.0f;
        model.m[14] = -16383.0f;
        surface = std::make_unique<WaterSurface>(std::array<float, 3> {-500.0f, 0.0f, 1000.0f},
                                                 std::array<float, 3> {500.0f, 40.0f, 2000.0f}, true, definition,
                                                 records, WaterTextureRecord {}, std::vector<uint16_t> {0, 1, 2, 2, 1, 3},
                                                 std::move(vertices), model.m);
        // Real textures: a sampler whose texture has no GL name keeps unit 0, where it would
        // meet samplers of other types.
        for (size_t role : {WaterSurface::kFlow1, WaterSurface::kFlow2, WaterSurface::kFoam}) {
            auto texture = MakeHeapShared<GpuTexture>();
            TextureDesc desc;
            desc.width = 4;
            desc.height = 4;
            desc.format = TextureFormatId::kRgba8;
            ASSERT_TRUE(texture->CreateStorage(desc));
            surface->textures[role] = texture;
        }
        surface->tick = 0.75f;
    }

    // Files the surface for one pass of a view with `effects` and draws the item that pass got.
    void SubmitAndDraw(uint32_t passId, uint32_t row, uint32_t bucket, const ShaderEffectSet& effects)
    {
        IdlePass pass(passId);
        RenderView view;
        LookDownZ(view);
        view.AddPass(&pass);
        view.flags |= RenderView::kWaitForPrograms;
        RenderItemLists lists;
        surface->SubmitToRenderLists(lists, renderer.get(), view, effects);
        ASSERT_EQ(lists.Bucket(row, bucket).entries.size(), 1u);
        RenderItem& item = *lists.Bucket(row, bucket).entries[0].item;
        PredefinedStates& library = *PredefinedStates::Instance();
        DrawState state;
        PipelineState& pipeline = state.MutablePipelineState();
        pipeline.blend = &library.blendStates[2].state;
        pipeline.depthStencil = &library.depthStencilStates[6].state;
        pipeline.raster = &library.rasterStates[3].state;
        drawsBefore = context->Statistics().drawCalls;
        item.Draw(renderer.get(), state, view, row, effects);
        state.Release();
        lists.ReleaseAll();
    }

    template <size_t N = 4>
    std::array<float, N> Uniform(uint32_t slot, const char* name) const
    {
        const PassProgramSlot& programSlot = surface->programSlots[slot];
        std::array<float, N> values {};
        values.fill(-7.0f);
        if (programSlot.entry == nullptr)
            return values;
        const uint32_t program = programSlot.entry->program.Name();
        const int32_t location = glGetUniformLocation(program, name);
        EXPECT_GE(location, 0) << name;
        if (location >= 0)
            glGetUniformfv(program, location, values.data());
        return values;
    }

    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<WaterSurface> surface;
    Matrix44 model;
    uint32_t drawsBefore = 0;
};

TEST_F(WaterDrawGlTest, TheWaterUniformsHoldTheSurfacesValuesAfterTheDraw)
{
    ASSERT_NO_FATAL_FAILURE(MakeSurface());
    // The forward pass's refraction image, as the scene view hands it to the effect.
    TextureDesc colour;
    colour.width = 8;
    colour.height = 8;
    colour.depth = 1;
    colour.format = TextureFormatId::kRgba8;
    TextureDesc depth = colour;
    depth.format = TextureFormatId::kDepth24Stencil8;
    RefractionEffect& refraction = renderer->Effects().EffectAs<RefractionEffect>(kEffectRefraction);
    refraction.target = renderer->SharedTargets().Acquire("RefractionRT", GL_TEXTURE_2D_ARRAY, colour, 1, depth);
    ASSERT_TRUE(refraction.target);
    // Switched on as the client does, so the effect binds the image and its depth: samplers left
    // unset share unit 0, where a 2D array and a 2D sampler make the draw fail.
    renderer->Effects().Enable(int32_t(kEffectRefraction));
    ASSERT_TRUE(renderer->Effects().Active().Has(kEffectRefraction));
    const ShaderEffectSet effects =
        WaterDrawGlEffects({kEffectViewTransforms, kEffectWaterParameters, kEffectWaterExtinction, kEffectRefraction,
                 kEffectWaterFoamMap, kEffectWaterNormalMaps, kEffectSpecularLighting, kEffectTransitions});
    ASSERT_NO_FATAL_FAILURE(SubmitAndDraw(4, 4, 4, effects));
    ASSERT_NE(surface->programSlots[4].entry, nullptr);
    EXPECT_TRUE(surface->programSlots[4].active.Has(kEffectWaterFoamMap));
    EXPECT_EQ(context->Statistics().drawCalls, drawsBefore + 1);
    EXPECT_EQ(Uniform(4, "uWaterFeatureFlags"), (std::array<float, 4> {1.0f, 1.0f, 1.0f, 1.0f}));
    // Tick, the fade (TRANSITIONS is on), the foam scale 1/8 and the foam depth.
    EXPECT_EQ(Uniform(4, "uWaterTickFadeFoamScaleFoamDepth"), (std::array<float, 4> {0.75f, -1.0f, 0.125f, 3.0f}));
    EXPECT_EQ(Uniform(4, "uWaterFlowMeta"), (std::array<float, 4> {1.0f / 512.0f, 1.0f / 256.0f, -1.0f, -1.0f}));
    const std::array<float, 4> extinction = Uniform(4, "uWaterExtinctionColour");
    EXPECT_EQ((std::array<float, 3> {extinction[0], extinction[1], extinction[2]}),
              (std::array<float, 3> {4.5f, 75.0f, 300.0f}));
    EXPECT_FLOAT_EQ(Uniform(4, "uWaterExtinctionStrength")[0], 0.0002f);
    EXPECT_EQ(Uniform(4, "uWaterNormalBRDFParams"), (std::array<float, 4> {0.0f, 0.02f, 40.0f, 0.5f}));
    // The definition's own look. Each packed byte / 255: water 0x336699CC, shore foam 0x80FF4020
    // (alpha first), highlight 0x10C0E0.
    const auto bytes = [](std::initializer_list<int> values) {
        std::vector<float> out;
        for (int v : values)
            out.push_back(float(v) / 255.0f);
        return out;
    };
    const auto expectNear = [](const auto& got, const std::vector<float>& want, const char* name) {
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6f) << name << " [" << i << "]";
    };
    expectNear(Uniform(4, "uWaterColour"), bytes({0x33, 0x66, 0x99, 0xCC}), "uWaterColour");
    expectNear(Uniform(4, "uWaterDepthFoamRGBA"), bytes({0xFF, 0x40, 0x20, 0x80}), "uWaterDepthFoamRGBA");
    expectNear(Uniform<3>(4, "uWaterSpecularColour"), bytes({0x10, 0xC0, 0xE0}), "uWaterSpecularColour");
    // Shore foam fades over the foam depth of 3; the foam map tiles by the foam scale 1/8.
    EXPECT_FLOAT_EQ(Uniform<1>(4, "uWaterDepthFoam")[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(Uniform<1>(4, "uWaterFoamScale")[0], 0.125f);
    // With refraction the flow maps bend the normal by the first strength.
    EXPECT_FLOAT_EQ(Uniform<1>(4, "uWaterNormalMapStrengthRef")[0], 0.375f);
    // The drift: distance 2.5 per period, 1 / the period of 4, and the height offset 12.
    const std::array<float, 4> motion = Uniform(4, "uWaterFlow_FlowSpeedInv_YTranslate");
    EXPECT_FLOAT_EQ(motion[0], 2.5f);
    EXPECT_FLOAT_EQ(motion[1], 0.25f);
    EXPECT_FLOAT_EQ(motion[3], 12.0f);
    // The flow maps turned by half a radian, column by column.
    const float c = std::cos(0.5f);
    const float s = std::sin(0.5f);
    expectNear(Uniform<9>(4, "uWaterUVRotationMatrix"), {c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f},
               "uWaterUVRotationMatrix");
    std::array<float, 16> matrix {};
    const uint32_t program = surface->programSlots[4].entry->program.Name();
    glGetUniformfv(program, glGetUniformLocation(program, "uModelMatrix"), matrix.data());
    // The packed positions' offset of 16383 on x and z, over the model's own translation.
    EXPECT_EQ(matrix[12], 0.0f);
    EXPECT_EQ(matrix[13], 0.0f);
    EXPECT_EQ(matrix[14], 0.0f);
    // The refraction bucket draws opaque.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    renderer->SharedTargets().Release(refraction.target);
}

TEST_F(WaterDrawGlTest, TheCausticsPassBindsTheCausticsImageForReadAndWrite)
{
    ASSERT_TRUE(renderer->Effects().EffectAs<CausticsEffect>(kEffectCaustics).Configure(0));
    GpuTexture* map = renderer->Effects().EffectAs<CausticsEffect>(kEffectCaustics).technique.causticsMap;
    ASSERT_NE(map, nullptr);
    ASSERT_NO_FATAL_FAILURE(MakeSurface());
    ASSERT_NO_FATAL_FAILURE(SubmitAndDraw(
        7, 7, 3, WaterDrawGlEffects({kEffectViewTransforms, kEffectWaterParameters, kEffectCaustics, kEffectCausticsCompute})));
    ASSERT_NE(surface->programSlots[7].entry, nullptr);
    int32_t name = -1;
    int32_t access = -1;
    int32_t format = -1;
    int32_t layered = -1;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &name);
    glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, 0, &access);
    glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, 0, &format);
    glGetIntegeri_v(GL_IMAGE_BINDING_LAYERED, 0, &layered);
    EXPECT_EQ(uint32_t(name), map->Name());
    EXPECT_EQ(access, GL_READ_WRITE);
    EXPECT_EQ(format, GL_R32UI);
    EXPECT_EQ(layered, GL_FALSE);
    // Without REFRACTION the caustics pass keeps the pass's own blending.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(context->Statistics().drawCalls, drawsBefore + 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The image binding of the caustics pass as it reaches GL, through a table that records every
// glBindImageTexture and passes it on: one call per draw, unit 0, the map, level 0, not layered,
// layer 0, read and write, the map's own format; the stencil variant makes none.
struct WaterDrawImageBind {
    uint32_t unit, name;
    int32_t level;
    uint8_t layered;
    int32_t layer;
    uint32_t access, format;
    bool operator==(const WaterDrawImageBind&) const = default;
};
std::vector<WaterDrawImageBind> g_waterDrawImageBinds;

TEST_F(WaterDrawGlTest, TheCausticsImageBindingReachesGlAsOneRecordedCall)
{
    ASSERT_TRUE(renderer->Effects().EffectAs<CausticsEffect>(kEffectCaustics).Configure(0));
    GpuTexture* map = renderer->Effects().EffectAs<CausticsEffect>(kEffectCaustics).technique.causticsMap;
    ASSERT_NE(map, nullptr);
    ASSERT_NO_FATAL_FAILURE(MakeSurface());
    GlFunctions table = LoadGlFunctions();
    table.BindImageTexture = [](uint32_t unit, uint32_t name, int32_t level, uint8_t layered, int32_t layer,
                                uint32_t access, uint32_t format) {
        g_waterDrawImageBinds.push_back({unit, name, level, layered, layer, access, format});
        glBindImageTexture(unit, name, level, layered, layer, access, format);
    };
    struct Case {
        size_t variant;
        size_t binds;
    };
    for (const Case c : {Case {kEffectCausticsCompute, 1}, Case {kEffectCausticsStencil, 0}}) {
        SCOPED_TRACE(c.variant);
        g_waterDrawImageBinds.clear();
        context->ReplaceGlFunctions(table);
        SubmitAndDraw(7, 7, 3, WaterDrawGlEffects({kEffectViewTransforms, kEffectWaterParameters, kEffectCaustics, c.variant}));
        context->ReplaceGlFunctions(LoadGlFunctions());
        if (HasFatalFailure())
            return;
        ASSERT_EQ(g_waterDrawImageBinds.size(), c.binds);
        if (c.binds == 1) {
            const WaterDrawImageBind expected {0, map->Name(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI};
            EXPECT_TRUE(g_waterDrawImageBinds[0] == expected);
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(WaterDrawGlTest, TheStencilVariantSamplesTheCausticsMapAndBindsNoImage)
{
    ASSERT_TRUE(renderer->Effects().EffectAs<CausticsEffect>(kEffectCaustics).Configure(0));
    ASSERT_NO_FATAL_FAILURE(MakeSurface());
    glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    ASSERT_NO_FATAL_FAILURE(SubmitAndDraw(
        7, 7, 3, WaterDrawGlEffects({kEffectViewTransforms, kEffectWaterParameters, kEffectCaustics, kEffectCausticsStencil})));
    int32_t name = -1;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &name);
    EXPECT_EQ(name, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(WaterDrawGlTest, ASurfaceWithoutTrianglesIsNeverDrawn)
{
    ASSERT_NO_FATAL_FAILURE(MakeSurface());
    // The item of a surface whose index data was lost draws nothing.
    IdlePass pass(5);
    RenderView view;
    LookDownZ(view);
    view.AddPass(&pass);
    RenderItemLists lists;
    surface->SubmitToRenderLists(lists, renderer.get(), view, WaterDrawGlEffects({kEffectViewTransforms, kEffectWaterParameters}));
    ASSERT_EQ(lists.Bucket(5, 3).entries.size(), 1u);
    surface->layout.indexBuffer = nullptr;
    DrawState state;
    const uint32_t before = context->Statistics().drawCalls;
    lists.Bucket(5, 3).entries[0].item->Draw(renderer.get(), state, view, 5, {});
    EXPECT_EQ(context->Statistics().drawCalls, before);
    state.Release();
    lists.ReleaseAll();
}

// The terrain's water mesh drawn as the running frame draws it: no water definition, hence no
// water textures and no samplers; its buffers are made on the current device and the lit pass
// draws it once with the terrain's transform.
TEST_F(WaterDrawGlTest, ATerrainWaterMeshDrawsWithoutAWaterDefinition)
{
    TerrainWaterMeshData mesh;
    mesh.indices = {0, 1, 2, 2, 1, 3};
    mesh.vertices.resize(4);
    for (size_t i = 0; i < 4; ++i) {
        mesh.vertices[i].position[0] = int16_t(i % 2 == 0 ? -500 : 500);
        mesh.vertices[i].position[2] = int16_t(i < 2 ? 1000 : 2000);
        mesh.vertices[i].depth = 40;
        mesh.vertices[i].colour[3] = 255;
    }
    mesh.boundsMin = {-500.0f, 0.0f, 1000.0f, 0.0f};
    mesh.boundsMax = {500.0f, 40.0f, 2000.0f, -1.0f};
    model.m[12] = -16383.0f;
    model.m[14] = -16383.0f;
    surface = WaterSurfaceHolder::SurfaceOfTerrainWater(mesh, model.m);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->IndexCount(), 6u);
    EXPECT_NE(surface->layout.indexBuffer, nullptr);
    for (const SharedPtr<GpuTexture>& texture : surface->textures)
        EXPECT_FALSE(texture);
    ASSERT_NO_FATAL_FAILURE(SubmitAndDraw(4, 4, 3,
                                          WaterDrawGlEffects({kEffectViewTransforms, kEffectWaterParameters,
                                                              kEffectWaterExtinction, kEffectSpecularLighting,
                                                              kEffectGlobalEnvironmentmapping})));
    ASSERT_NE(surface->programSlots[4].entry, nullptr);
    EXPECT_FALSE(surface->programSlots[4].active.Has(kEffectWaterNormalMaps));
    EXPECT_FALSE(surface->programSlots[4].active.Has(kEffectWaterFoamMap));
    ASSERT_TRUE(surface->programSlots[4].active.Has(kEffectGlobalEnvironmentmapping));
    EXPECT_EQ(context->Statistics().drawCalls, drawsBefore + 1);
    EXPECT_EQ(surface->flowMeta, (std::array<float, 4> {0.0f, 0.0f, -1.0f, -1.0f}));
    // Without a definition the water is white and opaque over the colours the terrain build gave
    // its vertices (a water colour of 0 would make it black and fully transparent), reflects the
    // environment at full strength, keeps its highlight white and has no shore foam.
    EXPECT_EQ(Uniform(4, "uWaterColour"), (std::array<float, 4> {1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(Uniform<1>(4, "uWaterReflectionStrength")[0], 1.0f);
    EXPECT_EQ(Uniform<3>(4, "uWaterSpecularColour"), (std::array<float, 3> {1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(Uniform(4, "uWaterDepthFoamRGBA")[3], 0.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The clip plane the reflection view draws with reaches the GPU: for each camera of the
// independent model, the plane built from the camera and the water height and uploaded by the
// renderer's water host is, byte for byte, the model's plane as four floats in the "ClipPlane"
// block's buffer.
TEST_F(WaterDrawGlTest, TheClipPlaneBlockOnTheGpuHoldsTheModelsPlaneBytes)
{
    Json::Value reference;
    {
        std::ifstream in(std::string(KILN_WATER_REFERENCE) + "/water.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(builder, in, &reference, &errors)) << errors;
    }
    renderer->Effects().Enable(kEffectClipPlane);
    UniformBlock& block = renderer->Effects().EffectAs<ClipPlaneEffect>(kEffectClipPlane).Block();
    ASSERT_TRUE(block.HasBuffer());
    RendererWaterHost host(*renderer);
    const Json::Value& cameras = reference["cameras"];
    ASSERT_GE(cameras.size(), 3u);
    for (const Json::Value& c : cameras) {
        Matrix44 view;
        for (Json::ArrayIndex i = 0; i < 16; ++i)
            view.m[i] = c["view"][i].asFloat();
        const WaterReflectionCamera mirror = BuildWaterReflection(c["height"].asInt(), view);
        host.UploadClipPlane(mirror.clipPlane);
        std::array<float, 4> expected {};
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            expected[i] = c["clipPlane"][i].asFloat();
        std::array<uint8_t, 16> bytes {};
        glBindBuffer(GL_UNIFORM_BUFFER, block.Buffer().Name());
        glGetBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(bytes.size()), bytes.data());
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0) << "height " << c["height"].asInt();
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace hvn
