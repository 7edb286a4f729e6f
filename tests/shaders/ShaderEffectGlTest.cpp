/*
 * Runs the shader effects against a real GL context and checks what they leave in the draw state
 * and in the linked programs. The usual path is to set up the recording host, build a registry on
 * it, enable effects, name the effects a program uses in a ShaderEffectSet and call ForEachActive.
 * That call adds buffers and textures to the draw's pipeline state and sets plain uniforms on the
 * program. Tests then compare the lists with expected slots and locations, and read uniforms,
 * block layouts or buffer contents back from GL. Host capabilities and slot refusals are set
 * before the registry is built. No test draws anything, so textures need only an identity, not
 * contents.
 */
#include "shaders/ShaderEffectRegistry.h"

#include "RecordingEffectHost.h"
#include "gl/DrawState.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "gl/VertexAttributeSet.h"
#include "shaders/BlockEffects.h"
#include "shaders/PointLightDataEffect.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/ShadowEffects.h"
#include "shaders/ShadowSources.h"
#include "shaders/TextureEffects.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr const char* kEffectGlVertex = "#version 330\n"
                                "in vec3 aPos;\n"
                                "void main() { gl_Position = vec4(aPos, 1.0); }\n";

VertexAttributeDesc Desc(const char* name, uint32_t format, uint32_t usage)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, 0, usage, 0);
    return desc;
}

// Matches the single input of kEffectGlVertex. The programs below pass this array with a count of
// 1, so a second attribute would need both changed.
const std::array<VertexAttributeDesc, 1> kAttributes {Desc("aPos", 2, 0)};

// A fragment stage declaring all ten effect blocks as the program generators do, each block read
// once so that nothing is left out.
std::string AllBlocksFragment(const DeviceCapabilities& caps)
{
    // The block snippets are written with these macros, so they must be defined before the first
    // snippet is appended. The std140 layout fixes member offsets by rule instead of leaving them
    // to the driver, which is what allows one table of expected sizes.
    std::string s = "#version 330\n"
                    "#define UNIFORM_BUFFER_BEGIN(name) layout (std140) uniform name { \n"
                    "#define UNIFORM_BUFFER_END }; \n"
                    "#define SAMPLER_2D_AUTO_MULTISAMPLE sampler2D\n";
    // Five blocks come from the functions that supply the shader text, so a change there reaches
    // the test by itself. The other five are spelled out below and have to be kept in step by
    // hand.
    s += ViewTransformsBlock();
    s += SunlightBlock();
    s += SunlightViewTransformBlock();
    s += MakeSunlightShadowUniforms(caps);
    s += MakePointLightShadowUniforms(caps);
    s += "UNIFORM_BUFFER_BEGIN(SimpleScattering)\n   uniform vec3 uOutscatteringAmount;\n"
         "   uniform vec3 uInscatteringAmount;\n   uniform vec3 uScatteringTintColour;\n"
         "   uniform vec4 uScatteringParameters;\nUNIFORM_BUFFER_END\n"
         "UNIFORM_BUFFER_BEGIN(DistanceFog)\n   uniform vec4 uFogColour;\n   uniform vec4 uFogParams;\nUNIFORM_BUFFER_END\n"
         "UNIFORM_BUFFER_BEGIN(ClipPlane)\n   uniform vec4 uClipPlane;\nUNIFORM_BUFFER_END\n"
         "UNIFORM_BUFFER_BEGIN(ViewportLookupScale)\n   uniform vec4 uViewportLookupScale;\nUNIFORM_BUFFER_END\n"
         "UNIFORM_BUFFER_BEGIN(PointLightShadowPass)\n   uniform highp mat4 uLightViewProjTrans;\n"
         "   uniform highp vec4 uLightPos;\n   uniform highp vec4 uLightNearFarClip;\nUNIFORM_BUFFER_END\n"
         "out vec4 fragColour;\n"
         "void main() {\n"
         "   fragColour = uViewMatrix[0] + vec4(uInvSunDirection, uDummy) + uSunlightViewMatrix[1]\n"
         "      + uMappingParams + vec4(uSunlightShadowsDummy, uLowShadowQualityDepth)\n"
         "      + uPointLightSMConsts[3].AtlasFaceUVExtents[5] + vec4(uOutscatteringAmount, 1.0)\n"
         "      + uScatteringParameters + uFogParams + uClipPlane + uViewportLookupScale\n"
         "      + uLightNearFarClip + uLightViewProjTrans[2];\n"
         "}\n";
    return s;
}

// Adds a recording host to the main context fixture. The host is rebuilt for each test, so changed
// capabilities, refused slots and the atlas pointer do not carry over.
class ShaderEffectGlTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
        // The base class goes first because the next line reads the capabilities of its device.
        // They replace the host's own defaults, which have uniform buffers turned off.
        MainContextFixture::SetUp();
        host.caps = device->Caps();
        ASSERT_TRUE(host.caps.uniformBuffers);
    }

    // The effect's blocks: (key, binding, size).
    struct BlockCase {
        size_t id;
        const char* name;
        uint32_t binding;
        uint32_t size;
    };

    test::RecordingEffectHost host;
};

TEST_F(ShaderEffectGlTest, EveryBlockMatchesTheSizeGlGivesItsDeclarationAndBindsAtItsPoint)
{
    ShaderEffectRegistry registry(host);
    ShaderProgram program("all-blocks");
    std::string fragment = AllBlocksFragment(host.caps);
    ASSERT_TRUE(program.Init(kEffectGlVertex, fragment.c_str(), kAttributes.data(), 1));

    // Under std140 a vec3 followed by another vec3 or a vec4 takes 16 bytes, so SimpleScattering
    // is 3 * 16 + 16 = 64. PointLightShadowPass is a 64-byte matrix and two vec4s, 96 in all. The
    // sunlight shadows effect appears twice because it owns two blocks, at points 2 and 6.
    const BlockCase cases[] = {
        {kEffectViewTransforms, "ViewTransforms", 0, 224},
        {kEffectSunlightShadows, "SunlightShadows", 2, 656},
        {kEffectLightScattering, "SimpleScattering", 3, 64},
        {kEffectSunlightDirectLighting, "Sunlight", 4, 48},
        {kEffectViewportlookupscale, "ViewportLookupScale", 5, 16},
        {kEffectSunlightShadows, "SunlightViewTransform", 6, 64},
        {kEffectFogDistance, "DistanceFog", 8, 32},
        {kEffectClipPlane, "ClipPlane", 9, 16},
        {kEffectPointLightShadows, "PointLightShadows", 11, 576},
        {kEffectPointLightShadowsPass, "PointLightShadowPass", 12, 96},
    };
    // Every effect binds its own blocks; the others bind none.
    for (uint32_t id = 0; id < 110; ++id)
        registry.BindUniformBlocks(id, program);

    // Fetches the size the C++ side uses for a block, through the concrete effect type, since each
    // effect class has its own accessor.
    auto ownSize = [&registry](const BlockCase& c) -> uint32_t {
        switch (c.id) {
        case kEffectSunlightShadows: {
            auto& effect = registry.EffectAs<SunlightShadowsEffect>(c.id);
            // The id is the same for both sunlight shadow blocks, so the binding point decides
            // which one is meant.
            return c.binding == 2 ? effect.ShadowsBlock().Size() : effect.ViewTransformBlock().Size();
        }
        case kEffectPointLightShadows:
            return registry.EffectAs<PointLightShadowsEffect>(c.id).Block().Size();
        case kEffectViewTransforms:
            return registry.EffectAs<ViewTransformsEffect>(c.id).Block().Size();
        case kEffectLightScattering:
            return registry.EffectAs<LightScatteringEffect>(c.id).Block().Size();
        case kEffectSunlightDirectLighting:
            return registry.EffectAs<SunlightEffect>(c.id).Block().Size();
        case kEffectViewportlookupscale:
            return registry.EffectAs<ViewportLookupScaleEffect>(c.id).Block().Size();
        case kEffectFogDistance:
            return registry.EffectAs<DistanceFogEffect>(c.id).Block().Size();
        case kEffectClipPlane:
            return registry.EffectAs<ClipPlaneEffect>(c.id).Block().Size();
        case kEffectPointLightShadowsPass:
            return registry.EffectAs<PointLightShadowPassEffect>(c.id).Block().Size();
        default:
            // No block in the table has size 0, so a new case without a branch here fails the size
            // check instead of slipping through.
            return 0;
        }
    };
    GLint blockCount = 0;
    glGetProgramiv(program.Name(), GL_ACTIVE_UNIFORM_BLOCKS, &blockCount);
    // Equal to the number of cases, so a block that was optimised away, or one added to the shader
    // but not to the table, is noticed.
    EXPECT_EQ(blockCount, 10);
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        GLuint index = glGetUniformBlockIndex(program.Name(), c.name);
        // Must stop the test, because the index is passed to the queries that follow.
        ASSERT_NE(index, GLuint(GL_INVALID_INDEX));
        GLint size = 0;
        // Starts at -1 because 0 is a real binding point, used by ViewTransforms. A query that
        // wrote nothing could otherwise pass for it.
        GLint binding = -1;
        glGetActiveUniformBlockiv(program.Name(), index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        glGetActiveUniformBlockiv(program.Name(), index, GL_UNIFORM_BLOCK_BINDING, &binding);
        EXPECT_EQ(uint32_t(size), c.size);
        // The GL size and the C++ size are both held against the table. If they differed, the
        // shader would read members at the wrong offsets or beyond the data that was written.
        EXPECT_EQ(ownSize(c), c.size);
        EXPECT_EQ(binding, int32_t(c.binding));
    }
    // GL keeps an error flag until it is read, so this one check covers the calls made since the
    // flag was last read, including those inside the registry.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderEffectGlTest, BlockBindingsGoToTheDrawListsAndDeferredShadowsSilenceTheSunlightShadows)
{
    // The host holds only a raw pointer to the atlas, so this shared pointer has to live to the
    // end of the test.
    const SharedPtr<GpuTexture> atlas = GpuTexture::MakeShared2D("sun atlas");
    host.shadowAtlasTexture = atlas.Get();
    ShaderEffectRegistry registry(host);
    for (size_t id : {kEffectSunlightShadows, kEffectFogDistance, kEffectViewTransforms})
        registry.Enable(int32_t(id));
    // ForEachActive passes over effects that are not active, so without this the list checks below
    // could fail for an unrelated reason.
    ASSERT_TRUE(registry.Active().Has(kEffectSunlightShadows));
    ShaderProgram program("lists");
    // The program declares the sampler but no uniform blocks. The buffers are expected in the
    // lists all the same, so those entries do not depend on what the program contains.
    const std::string fragment = "#version 330\nuniform sampler2DShadow uSunlightShadowMap;\nout vec4 fragColour;\n"
                                 "void main() { fragColour = vec4(texture(uSunlightShadowMap, vec3(0.5))); }\n";
    ASSERT_TRUE(program.Init(kEffectGlVertex, fragment.c_str(), kAttributes.data(), 1));
    ShaderEffectSet set;
    for (size_t id : {kEffectSunlightShadows, kEffectFogDistance, kEffectViewTransforms})
        set.Set(id);
    // With no atlas (no shadow quality configured yet) the sampler gets no binding: a binding
    // without a texture keeps the render context from drawing at all.
    for (GpuTexture* texture : {atlas.Get(), static_cast<GpuTexture*>(nullptr)}) {
        SCOPED_TRACE(texture ? "atlas" : "no atlas");
        host.shadowAtlasTexture = texture;
        // A new draw state for each round, so that entries from the round before are not counted
        // again.
        DrawState draw;
        registry.ForEachActive(draw, program, set);
        const PipelineState& pipeline = *draw.pipeline;
        std::vector<uint32_t> pixel;
        for (size_t i = 0; i < pipeline.uniformBuffers.Size(); ++i) {
            pixel.push_back(pipeline.uniformBuffers[i].index);
            EXPECT_NE(pipeline.uniformBuffers[i].buffer->Name(), 0u);
        }
        std::vector<uint32_t> vertex;
        for (size_t i = 0; i < pipeline.uniformBuffers2.Size(); ++i)
            vertex.push_back(pipeline.uniformBuffers2[i].index);
        // Sunlight shadows give 2 to the first list and 6 to the second, fog gives 8 to the first
        // only, and the view transforms give 0 to both. Vectors compare in order, so this also
        // pins the order in which the effects are applied.
        EXPECT_EQ(pixel, (std::vector<uint32_t> {2, 8, 0}));
        EXPECT_EQ(vertex, (std::vector<uint32_t> {6, 0}));
        if (!texture) {
            EXPECT_EQ(pipeline.textures.Size(), 0u);
            continue;
        }
        // The shadow lookups sample the renderer's atlas at the effect's first reserved unit.
        ASSERT_EQ(pipeline.textures.Size(), 1u);
        EXPECT_EQ(pipeline.textures[0].texture, atlas.Get());
        EXPECT_EQ(pipeline.textures[0].slot, EffectSamplerSlot::kSunlightShadow0 + 20);
        EXPECT_EQ(pipeline.textures[0].location, glGetUniformLocation(program.Name(), "uSunlightShadowMap"));
        // Needed beside the equality above, which would also hold if the sampler were unknown to
        // GL and both sides were -1.
        EXPECT_GE(pipeline.textures[0].location, 0);
    }
    host.shadowAtlasTexture = atlas.Get();
    // Deferred shadows are added to the program's set only and never enabled in the registry.
    // Their presence in the set is enough to silence the sunlight shadows.
    set.Set(kEffectDeferredShadows);
    DrawState draw;
    registry.ForEachActive(draw, program, set);
    // What remains is 8 and 0 in the first list and 0 in the second. The atlas is available again,
    // so the empty texture list comes from the deferred shadows and not from a missing texture.
    EXPECT_EQ(draw.pipeline->uniformBuffers.Size(), 2u);
    EXPECT_EQ(draw.pipeline->uniformBuffers2.Size(), 1u);
    EXPECT_EQ(draw.pipeline->textures.Size(), 0u);
}

TEST_F(ShaderEffectGlTest, ForEachActiveAnswersTheLastAppliedEffectsResult)
{
    ShaderEffectRegistry registry(host);
    for (size_t id : {kEffectDeferredShadows, kEffectSunlightShadows, kEffectFogDistance})
        registry.Enable(int32_t(id));
    ASSERT_TRUE(registry.Active().Has(kEffectDeferredShadows));
    ASSERT_TRUE(registry.Active().Has(kEffectSunlightShadows));
    // Caustics must stay inactive, because two cases below rely on an id that is in the set but
    // gets skipped.
    ASSERT_FALSE(registry.Active().Has(kEffectCaustics));
    // With deferred shadows in the program the sunlight shadows bind nothing (false), while the
    // deferred shadows before them did bind: the answer is the last effect's, not any effect's.
    struct Case {
        std::vector<size_t> ids;
        bool expected;
    };
    // Deferred then sunlight shadows answer true then false, so the result is false; adding fog
    // makes the last answer true. Caustics are skipped and leave fog's true standing. The host has
    // no atlas here, so sunlight shadows on their own answer true without a texture.
    const Case cases[] = {
        {{}, false},
        {{kEffectCaustics}, false},
        {{kEffectDeferredShadows, kEffectSunlightShadows}, false},
        {{kEffectSunlightShadows}, true},
        {{kEffectDeferredShadows, kEffectSunlightShadows, kEffectFogDistance}, true},
        {{kEffectFogDistance, kEffectCaustics}, true},
    };
    // Init is not called, since only the return value matters here and no uniform is read back.
    ShaderProgram program("last");
    for (const Case& c : cases) {
        ShaderEffectSet set;
        for (size_t id : c.ids)
            set.Set(id);
        DrawState draw;
        EXPECT_EQ(registry.ForEachActive(draw, program, set), c.expected) << c.ids.size() << " ids";
    }
}

TEST_F(ShaderEffectGlTest, WithoutUniformBuffersFogIsSetAsPlainUniformsAndNoBufferExists)
{
    // Changed before the registry exists, so the fog effect already finds uniform buffers missing
    // when it is created and enabled.
    host.caps.uniformBuffers = false;
    ShaderEffectRegistry registry(host);
    registry.Enable(kEffectFogDistance);
    auto& fog = registry.EffectAs<DistanceFogEffect>(kEffectFogDistance);
    EXPECT_FALSE(fog.Block().HasBuffer());
    DistanceFogBlockData data;
    data.fogColour = {0.25f, 0.5f, 0.75f, 1.0f};
    data.fogParams = {10.0f, 20.0f, 30.0f, 40.0f};
    // Written before there is a program to receive it, so the effect has to keep the values until
    // ForEachActive applies it.
    fog.WriteBlock(data);

    constexpr const char* fragment = "#version 330\n"
                                     "uniform vec4 uFogColour;\n"
                                     "uniform vec4 uFogParams;\n"
                                     "out vec4 fragColour;\n"
                                     "void main() { fragColour = uFogColour + uFogParams; }\n";
    ShaderProgram program("fog");
    ASSERT_TRUE(program.Init(kEffectGlVertex, fragment, kAttributes.data(), 1));
    ShaderEffectSet set;
    set.Set(kEffectFogDistance);
    DrawState draw;
    registry.ForEachActive(draw, program, set);
    EXPECT_EQ(draw.pipeline->uniformBuffers.Size(), 0u);
    for (const auto& [name, expected] : {std::pair {"uFogColour", data.fogColour}, std::pair {"uFogParams", data.fogParams}}) {
        // Each expected component is non-zero, while the array and a freshly linked program's
        // uniforms start at zero, so a value that was never sent shows up as a mismatch.
        std::array<float, 4> values {};
        glGetUniformfv(program.Name(), glGetUniformLocation(program.Name(), name), values.data());
        EXPECT_EQ(values, expected) << name;
    }
}

TEST_F(ShaderEffectGlTest, AfterDeviceLossAndRestorationFogHasANewBufferThatTheNextWriteFills)
{
    ShaderEffectRegistry registry(host);
    registry.Enable(kEffectFogDistance);
    auto& fog = registry.EffectAs<DistanceFogEffect>(kEffectFogDistance);
    DistanceFogBlockData data;
    data.fogColour = {1.0f, 2.0f, 3.0f, 4.0f};
    fog.WriteBlock(data);
    uint32_t before = fog.Block().Buffer().Name();
    ASSERT_NE(before, 0u);
    std::vector<uint8_t> expected(sizeof(data));
    // The whole struct is compared byte for byte, so members this test does not set are covered as
    // well.
    std::memcpy(expected.data(), &data, sizeof(data));
    EXPECT_EQ(ReadBack(before, sizeof(data)), expected);

    // Loss must drop the buffer and restoration must make the next one. The reference to the
    // effect is used throughout, so the effect object itself has to survive both calls.
    registry.OnDeviceLost();
    EXPECT_FALSE(fog.Block().HasBuffer());
    registry.OnDeviceRestored();
    // Not compared with the earlier name, because GL may hand out a deleted buffer's name again.
    uint32_t after = fog.Block().Buffer().Name();
    ASSERT_NE(after, 0u);
    // The new buffer starts empty, whatever the old one held, until the block is written again.
    EXPECT_EQ(ReadBack(after, sizeof(data)), std::vector<uint8_t>(sizeof(data), 0));
    fog.WriteBlock(data);
    // Read through the name taken before the write, which shows that writing fills the existing
    // buffer and does not replace it.
    EXPECT_EQ(ReadBack(after, sizeof(data)), expected);
    EXPECT_TRUE(registry.Active().Has(kEffectFogDistance));
}

TEST_F(ShaderEffectGlTest, RefractionBindsColourAndDepthAndSendsTheTargetsLookupScale)
{
    // Declared before the registry and so destroyed after it, which means the set still exists
    // when the registry goes.
    RenderTargetSet targets("effects");
    ShaderEffectRegistry registry(host);
    registry.Enable(kEffectRefraction);
    ASSERT_TRUE(registry.Active().Has(kEffectRefraction));
    TextureDesc colour;
    colour.width = 1280;
    colour.height = 720;
    colour.format = TextureFormatId::kRgba8;
    // Copies the colour description so that both attachments have the same size; only the format
    // differs.
    TextureDesc depth = colour;
    depth.format = TextureFormatId::kDepth16;
    auto& refraction = registry.EffectAs<RefractionEffect>(kEffectRefraction);
    // Assigned directly. The host's own targets pointer is null in this test, so a request through
    // the host would give a null target.
    refraction.target = targets.Acquire("Refraction", GL_TEXTURE_2D, colour, 1, depth);
    ASSERT_TRUE(refraction.target);

    constexpr const char* fragment = "#version 330\n"
                                     "uniform sampler2D uRefractionMap;\n"
                                     "uniform sampler2D uRefractionDepth;\n"
                                     "uniform vec4 uRefractionViewportLookupScale;\n"
                                     "out vec4 fragColour;\n"
                                     "void main() { fragColour = texture(uRefractionMap, vec2(0.5))\n"
                                     "   + texture(uRefractionDepth, vec2(0.5)) + uRefractionViewportLookupScale; }\n";
    ShaderProgram program("refraction");
    ASSERT_TRUE(program.Init(kEffectGlVertex, fragment, kAttributes.data(), 1));
    ShaderEffectSet set;
    set.Set(kEffectRefraction);
    DrawState draw;
    registry.ForEachActive(draw, program, set);
    const PipelineState& pipeline = *draw.pipeline;
    ASSERT_EQ(pipeline.textures.Size(), 2u);
    EXPECT_EQ(pipeline.textures[0].slot, EffectSamplerSlot::kRefractionColour + 20);
    EXPECT_EQ(pipeline.textures[0].texture, refraction.target->GetColourTextures()[0]);
    EXPECT_EQ(pipeline.textures[0].location, glGetUniformLocation(program.Name(), "uRefractionMap"));
    EXPECT_EQ(pipeline.textures[1].slot, EffectSamplerSlot::kRefractionDepth + 20);
    EXPECT_EQ(pipeline.textures[1].texture, refraction.target->GetDepthTexture());
    // If the target had no depth texture, the comparison above would hold with null on both sides.
    EXPECT_NE(pipeline.textures[1].texture, nullptr);
    std::array<float, 4> scale {};
    glGetUniformfv(program.Name(), glGetUniformLocation(program.Name(), "uRefractionViewportLookupScale"),
                   scale.data());
    // The last two components are the width and height the target was acquired with.
    EXPECT_EQ(scale, (std::array<float, 4> {1.0f, 0.0f, 1280.0f, 720.0f}));
}

TEST_F(ShaderEffectGlTest, ADrawablesOwnEnvironmentCubeIsBoundAtTheEffectsUnitWithItsWeight)
{
    constexpr const char* fragment = "#version 330\n"
                                     "uniform samplerCube uGlobalEnvironmentMap;\n"
                                     "uniform vec4 uGlobalEnvironmentMappingParams;\n"
                                     "out vec4 fragColour;\n"
                                     "void main() { fragColour = texture(uGlobalEnvironmentMap, vec3(0.0, 0.0, 1.0))\n"
                                     "   * uGlobalEnvironmentMappingParams; }\n";
    // Only the pointer is compared and nothing is sampled, so a 2D texture object serves for the
    // cube here.
    const SharedPtr<GpuTexture> cube = GpuTexture::MakeShared2D("own cube");
    struct Case {
        bool unitRefused;
        bool withCube;
        bool applied;
    };
    // One case succeeds and two fail for a single reason each: no cube with a unit available, and
    // a cube with the unit refused.
    for (const Case& test : {Case {false, true, true}, Case {false, false, false}, Case {true, true, false}}) {
        SCOPED_TRACE(std::to_string(test.unitRefused) + std::to_string(test.withCube));
        // A separate host for each case keeps the refusal out of the others. It is entered before
        // the registry is built, so it is in force whenever the effect reserves its slot.
        test::RecordingEffectHost local;
        local.caps = host.caps;
        if (test.unitRefused)
            local.refusedSlots.insert(EffectSamplerSlot::kEnvironmentCube);
        ShaderEffectRegistry registry(local);
        registry.Enable(kEffectGlobalEnvironmentmapping);
        auto& effect = registry.EffectAs<GlobalEnvironmentMappingEffect>(kEffectGlobalEnvironmentmapping);
        effect.params = {0.8f, 0.5f, 0.25f, 1.0f};
        ShaderProgram program("environment");
        ASSERT_TRUE(program.Init(kEffectGlVertex, fragment, kAttributes.data(), 1));
        ShaderEffectSet set;
        set.Set(kEffectGlobalEnvironmentmapping);
        DrawState draw;
        // ApplyOwnMap is called directly and not through ForEachActive, so the test puts together
        // the draw's pipeline state, the program and the effect set itself.
        EffectDraw effectDraw {draw.MutablePipelineState(), program, set};
        EXPECT_EQ(effect.ApplyOwnMap(effectDraw, test.withCube ? cube.Get() : nullptr, 0.5f), test.applied);
        std::array<float, 4> params {};
        glGetUniformfv(program.Name(), glGetUniformLocation(program.Name(), "uGlobalEnvironmentMappingParams"),
                       params.data());
        if (!test.applied) {
            EXPECT_EQ(draw.pipeline->textures.Size(), 0u);
            // Zero is what GL gives the uniforms of a newly linked program, so this shows that a
            // failed call sends nothing. It depends on each case linking its own program.
            EXPECT_EQ(params, (std::array<float, 4> {}));
            continue;
        }
        ASSERT_EQ(draw.pipeline->textures.Size(), 1u);
        EXPECT_EQ(draw.pipeline->textures[0].slot, EffectSamplerSlot::kEnvironmentCube + 20);
        EXPECT_EQ(draw.pipeline->textures[0].texture, cube.Get());
        EXPECT_EQ(draw.pipeline->textures[0].location, glGetUniformLocation(program.Name(), "uGlobalEnvironmentMap"));
        // Only the strength is weighted; the effect keeps its own parameters.
        EXPECT_EQ(params, (std::array<float, 4> {0.4f, 0.5f, 0.25f, 1.0f}));
        // The weight of 0.5 turns 0.8 into 0.4 in the uniform, while the stored value stays 0.8;
        // otherwise each further draw would weaken it again. Halving is exact in binary floating
        // point, so the exact comparisons hold.
        EXPECT_EQ(effect.params[0], 0.8f);
    }
}

TEST_F(ShaderEffectGlTest, PointLightDataSendsItsArrayAndSkipsTheIndexValuesForVertexLighting)
{
    constexpr const char* fragment = "#version 330\n"
                                     "uniform sampler2D uPointLightIndicesMap;\n"
                                     "uniform float uPointLightIndicesLevel;\n"
                                     "uniform vec4 uPointLightIndicesClampLimits;\n"
                                     "uniform float uPointLightData[4];\n"
                                     "out vec4 fragColour;\n"
                                     "void main() { fragColour = texture(uPointLightIndicesMap, vec2(0.5))\n"
                                     "   + uPointLightIndicesLevel + uPointLightIndicesClampLimits\n"
                                     "   + uPointLightData[0] + uPointLightData[1] + uPointLightData[2] + uPointLightData[3]; }\n";
    struct Case {
        bool vertexData;
        std::vector<float> data;
        float level;
        std::array<float, 4> lights;
    };
    // The first two cases send fewer values than the array's four elements, and the rest must stay
    // at zero. In the third, vertex lighting leaves the level at 0 although the effect holds 0.5,
    // but the light array is still sent.
    const Case cases[] = {
        {false, {1.0f, 2.0f, 3.0f}, 0.5f, {1.0f, 2.0f, 3.0f, 0.0f}},
        {false, {9.0f}, 0.5f, {9.0f, 0.0f, 0.0f, 0.0f}},
        {true, {4.0f, 5.0f}, 0.0f, {4.0f, 5.0f, 0.0f, 0.0f}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data.size());
        ShaderProgram program("point-lights");
        // Linked afresh for each case, so the lone 9 of the second case is not followed by the 2
        // and 3 of the first.
        ASSERT_TRUE(program.Init(kEffectGlVertex, fragment, kAttributes.data(), 1));
        PointLightDataEffect effect;
        // The effect is used without a registry or host, so the unit is set by hand and should
        // reach the binding unchanged, without the host's offset of 20.
        effect.unit = 7;
        effect.indexLevel = 0.5f;
        effect.clampLimits = {1.0f, 2.0f, 3.0f, 4.0f};
        effect.lightData = test.data;
        ShaderEffectSet set;
        if (test.vertexData)
            set.Set(kEffectPointLightingVertexData);
        DrawState draw;
        EffectDraw effectDraw {draw.MutablePipelineState(), program, set};
        effect.Apply(effectDraw);
        // Expected in all three cases: vertex lighting drops the index values but not the texture
        // entry.
        ASSERT_EQ(draw.pipeline->textures.Size(), 1u);
        EXPECT_EQ(draw.pipeline->textures[0].slot, 7);
        // Starts at -1 because the third case expects 0, which a query that wrote nothing would
        // otherwise seem to confirm.
        float level = -1.0f;
        glGetUniformfv(program.Name(), glGetUniformLocation(program.Name(), "uPointLightIndicesLevel"), &level);
        EXPECT_EQ(level, test.level);
        std::array<float, 4> lights {};
        for (size_t i = 0; i < 4; ++i) {
            // Each element has its own location and is read on its own, because glGetUniformfv
            // does not return a whole array.
            std::string name = "uPointLightData[" + std::to_string(i) + "]";
            glGetUniformfv(program.Name(), glGetUniformLocation(program.Name(), name.c_str()), &lights[i]);
        }
        EXPECT_EQ(lights, test.lights);
    }
}

}
}
