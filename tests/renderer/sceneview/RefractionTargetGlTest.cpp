/*
 * Checks which textures the refraction effect binds to a draw, on a real GL context from the
 * fixture. One test lets the scene view host acquire the target from the frame's targets, then
 * compares its size, layers and depth format with the scene's. The other puts a colour-only target
 * into the effect by hand, and later no target at all. In both, the effect has to be enabled in
 * the renderer's registry and named in the set passed to the binding walk, which writes its
 * textures into the draw's pipeline.
 */
#include "renderer/sceneview/RendererSceneViewHost.h"

#include "../passes/RendererGlFixture.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "gl/VertexAttributeSet.h"
#include "renderer/FrameTargets.h"
#include "renderer/Renderer.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>

namespace hvn {
namespace {

class RefractionTargetGlTest : public test::RendererGlFixture {};

constexpr const char* kRefractionTargetVertex = "#version 330\n"
                                                "in vec3 aPos;\n"
                                                "void main() { gl_Position = vec4(aPos, 1.0); }\n";
// Both samplers feed the output colour, so the linker keeps both uniforms active. An unused
// sampler could be dropped, and its location would then be -1.
constexpr const char* kRefractionTargetFragment = "#version 330\n"
                                                  "uniform sampler2DArray uRefractionMap;\n"
                                                  "uniform sampler2D uRefractionDepth;\n"
                                                  "out vec4 fragColour;\n"
                                                  "void main() { fragColour = texture(uRefractionMap, vec3(0.5))\n"
                                                  "   + texture(uRefractionDepth, vec2(0.5)); }\n";
VertexAttributeDesc RefractionTargetPosition()
{
    VertexAttributeDesc desc;
    desc.Init("aPos", 2, 0, 0, 0);
    return desc;
}

// Holds the single attribute that the vertex shader reads. The count of 1 given to each program's
// Init must match this array's length.
const std::array<VertexAttributeDesc, 1> kRefractionTargetAttributes {RefractionTargetPosition()};

// The water and soft particles read the scene's depth from the refraction target, and a draw
// whose depth binding has no texture is not drawn at all: the target the scene view requests must
// carry a depth texture of its own size, which the effect then binds beside the colour.
TEST_F(RefractionTargetGlTest, TheSceneViewsRefractionTargetHasADepthTheEffectBinds)
{
    FrameTargets frame;
    // The refraction target is expected at half this size on each side, so 64 by 48 gives 32 by 24
    // below.
    frame.SetSize(64, 48);
    ASSERT_TRUE(frame.Create(device->Caps(), renderer->SharedTargets(), 1));
    ASSERT_TRUE(frame.Lighting());
    // Kept for its format only: the refraction depth must use the same one as the scene's lighting
    // target.
    GpuTexture* sceneDepth = frame.Lighting()->GetDepthTexture();
    ASSERT_NE(sceneDepth, nullptr);

    ShaderEffectRegistry& effects = renderer->Effects();
    // Enabling comes before acquiring and binding, and the assertion after it stops the test early
    // if the effect did not become active.
    effects.Enable(int32_t(kEffectRefraction));
    ASSERT_TRUE(effects.Active().Has(kEffectRefraction));
    RendererSceneViewHost host(*renderer);
    ShaderProgram program("refraction target");
    ASSERT_TRUE(program.Init(kRefractionTargetVertex, kRefractionTargetFragment, kRefractionTargetAttributes.data(),
                             1));
    // Runs the same checks for both layer choices with one host, so the second round also shows
    // that a target can be acquired again after the first was given back.
    for (const bool fourLayers : {false, true}) {
        SCOPED_TRACE(fourLayers ? "four layers" : "one layer");
        ASSERT_TRUE(host.AcquireRefraction(frame, fourLayers));
        // Refers to the effect's own pointer rather than a copy, so it shows what the host stored
        // there and follows later changes to it.
        const RenderTargetPtr& target = effects.EffectAs<RefractionEffect>(kEffectRefraction).target;
        ASSERT_TRUE(target);
        ASSERT_EQ(target->GetColourTextures().Size(), 1u);
        GpuTexture* colour = target->GetColourTextures()[0];
        GpuTexture* depth = target->GetDepthTexture();
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(colour->Desc().width, 32u);
        EXPECT_EQ(colour->Desc().height, 24u);
        // Only the colour texture's layer count follows the flag, 4 or 1. Its width and height are
        // the same in both rounds.
        EXPECT_EQ(colour->Desc().depth, fourLayers ? 4u : 1u);
        EXPECT_EQ(depth->Desc().width, 32u);
        EXPECT_EQ(depth->Desc().height, 24u);
        EXPECT_EQ(depth->Desc().format, sceneDepth->Desc().format);

        ShaderEffectSet set;
        set.Set(kEffectRefraction);
        // A new draw for each round starts without the previous round's textures, so the count of
        // 2 belongs to this round alone.
        DrawState draw;
        effects.ForEachActive(draw, program, set);
        ASSERT_EQ(draw.pipeline->textures.Size(), 2u);
        EXPECT_EQ(draw.pipeline->textures[0].texture, colour);
        EXPECT_EQ(draw.pipeline->textures[1].texture, depth);
        // The order is colour first, then depth. Comparing with the location GL reports shows that
        // the depth goes to its own sampler and not to the colour's.
        EXPECT_EQ(draw.pipeline->textures[1].location, glGetUniformLocation(program.Name(), "uRefractionDepth"));
        // Gives the view's target back before the next round asks for one with a different layer
        // count.
        host.ReleaseFrameTargetsOfView();
    }
    // The frame's targets came from the renderer's shared targets, so they go back there while the
    // renderer still exists.
    frame.Release(renderer->SharedTargets());
}

// A target without a depth texture (or no target at all) binds only what there is, so the draw
// still runs.
TEST_F(RefractionTargetGlTest, ARefractionTargetWithoutDepthBindsOnlyItsColour)
{
    ShaderEffectRegistry& effects = renderer->Effects();
    effects.Enable(int32_t(kEffectRefraction));
    ASSERT_TRUE(effects.Active().Has(kEffectRefraction));
    TextureDesc colour;
    colour.width = 16;
    colour.height = 16;
    colour.format = TextureFormatId::kRgba8;
    RefractionEffect& refraction = effects.EffectAs<RefractionEffect>(kEffectRefraction);
    // The empty description in the last argument asks for no depth texture, which the assertion on
    // the depth pointer confirms before anything is bound.
    refraction.target = renderer->SharedTargets().Acquire("RefractionRT", GL_TEXTURE_2D_ARRAY, colour, 1, TextureDesc {});
    ASSERT_TRUE(refraction.target);
    ASSERT_EQ(refraction.target->GetDepthTexture(), nullptr);
    ShaderProgram program("refraction without depth");
    ASSERT_TRUE(program.Init(kRefractionTargetVertex, kRefractionTargetFragment, kRefractionTargetAttributes.data(),
                             1));
    ShaderEffectSet set;
    set.Set(kEffectRefraction);
    DrawState draw;
    effects.ForEachActive(draw, program, set);
    ASSERT_EQ(draw.pipeline->textures.Size(), 1u);
    EXPECT_EQ(draw.pipeline->textures[0].texture, refraction.target->GetColourTextures()[0]);

    // The target is given back before the effect's pointer is cleared, since that pointer is what
    // names it to the shared targets.
    renderer->SharedTargets().Release(refraction.target);
    refraction.target = nullptr;
    DrawState none;
    effects.ForEachActive(none, program, set);
    // With nothing to bind the draw may have no pipeline at all, so null is accepted as well as an
    // empty texture list.
    EXPECT_TRUE(none.pipeline == nullptr || none.pipeline->textures.Size() == 0u);
}

} // namespace
} // namespace hvn
