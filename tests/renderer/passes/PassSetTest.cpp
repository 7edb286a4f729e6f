// The renderer's passes as its set-up builds them, and its shared geometry through the
// device-loss and restore orders.

#include "renderer/passes/PassSet.h"

#include "RendererGlFixture.h"
#include "gl/GlStateShadow.h"
#include "gl/RenderContext.h"
#include "gl/VertexLayoutRegistry.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/water/WaterSurface.h"
#include "renderer/passes/OcclusionDepth.h"
#include "shaders/ShaderInputNames.h"

#include <GL/glew.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hvn {
namespace {

// Checks the set of passes that CreatePasses builds and what survives a device loss. The renderer
// starts each test without having its passes built by SetUp, so a test calls CreatePasses before
// it reads Passes(). From there the tests compare the ids in RenderPass's static list with the
// build order, inspect settings and blend states, or draw through a blend and read a pixel back.
// The loss tests call OnDeviceReset(0) and then OnDeviceReset(1), comparing objects and values on
// both sides. The vertex layout registry is a process-wide instance that has to exist for as long
// as the renderer does.
class PassSetTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        (void)VertexLayoutRegistry::CreateInstance();
        RendererGlFixture::SetUp();
    }

    void TearDown() override
    {
        // The reverse of SetUp: the renderer goes first, while the registry its formats are
        // registered in still exists.
        RendererGlFixture::TearDown();
        VertexLayoutRegistry::DestroyInstance();
    }

    // Reads the static list rather than the PassSet, so a pass left over from a replaced set would
    // show up here as an extra id.
    static std::vector<uint32_t> ListedIds()
    {
        std::vector<uint32_t> ids;
        for (RenderPass* pass : RenderPass::LivePasses())
            ids.push_back(pass->Id());
        return ids;
    }

    // The first two quads of the canvas's index pattern as bytes.
    static std::vector<uint8_t> ReadBackQuadPattern()
    {
        // Six 16-bit indices make the 12 bytes: triangles 2,1,0 and 3,2,0 share the edge between
        // corners 0 and 2 and together cover one four-cornered quad.
        const uint16_t values[6] = {2, 1, 0, 3, 2, 0};
        std::vector<uint8_t> bytes(12);
        // Copying memory keeps the machine's own byte order, which is also how GL stores 16-bit
        // indices, so the bytes compare equal to a buffer read back.
        std::memcpy(bytes.data(), values, 12);
        return bytes;
    }
};

TEST_F(PassSetTest, TheTenPassesAreListedInBuildOrderAndOnlyForwardAndReflectionReadBack)
{
    // A precondition of the non-null targets expected below: on a device without readback both
    // passes are enabled but have no target.
    ASSERT_TRUE(OcclusionDepth::DeviceSupportsReadback(device->Caps()));
    const std::vector<uint32_t> order(PassSet::kOrder.begin(), PassSet::kOrder.end());
    // The ids are spelled out because the later checks compare against kOrder itself and would
    // follow a change to it unnoticed.
    EXPECT_EQ(order, (std::vector<uint32_t> {3, 9, 4, 8, 12, 14, 2, 11, 15, 7}));
    renderer->CreatePasses();
    PassSet* passes = renderer->Passes();
    ASSERT_NE(passes, nullptr);
    EXPECT_EQ(ListedIds(), order);

    EXPECT_TRUE(passes->forward.OcclusionEnabled());
    EXPECT_TRUE(passes->reflection.OcclusionEnabled());
    EXPECT_NE(passes->forward.OcclusionTarget(), nullptr);
    EXPECT_NE(passes->reflection.OcclusionTarget(), nullptr);
    // The members have different types, and a braced list in a range-for needs one element type,
    // hence the casts to the shared base.
    for (OcclusionPass* other : {static_cast<OcclusionPass*>(&passes->geometry),
                                 static_cast<OcclusionPass*>(&passes->queryOcclusion),
                                 static_cast<OcclusionPass*>(&passes->objectHighlight),
                                 static_cast<OcclusionPass*>(&passes->overlay)}) {
        EXPECT_FALSE(other->OcclusionEnabled()) << other->Id();
        EXPECT_EQ(other->OcclusionTarget(), nullptr) << other->Id();
    }
    // The cascade debug pass writes red only; the image pass keeps the per-channel minimum.
    EXPECT_EQ(passes->cascadeDebug.RedOnlyBlend().target.writeMask, 1u);
    EXPECT_EQ(passes->cascadeDebug.DepthState().depthFunction, uint32_t(GL_GREATER));
    EXPECT_FALSE(passes->cascadeDebug.DepthState().depthWrite);
    const BlendState& minimum = passes->occlusionImage.MinimumBlend();
    EXPECT_TRUE(minimum.target.blendEnable);
    EXPECT_EQ(minimum.target.equationRgb, uint32_t(GL_MIN));
    EXPECT_EQ(minimum.target.equationAlpha, uint32_t(GL_MIN));
    // FNV-1 over all 23 characters, "u" included (0x83ab7173 from a separate python3 computation).
    EXPECT_EQ(passes->deferredShadows.UniformHashes()[0], 0x83ab7173u);
    // The shadow resolve's three names are entries of the input-name table, with their types.
    const uint32_t formats[3] = {29, 29, 2};
    // Entries are looked up by their text and the hash is compared afterwards, so a wrong hash is
    // reported as such and not as a missing name.
    for (size_t i = 0; i < DeferredShadowsPass::kUniformNames.size(); ++i) {
        const ShaderInputName* entry = nullptr;
        for (const ShaderInputName& known : WellKnownShaderInputs) {
            if (std::strcmp(known.key.name, DeferredShadowsPass::kUniformNames[i]) == 0)
                entry = &known;
        }
        ASSERT_NE(entry, nullptr) << DeferredShadowsPass::kUniformNames[i];
        EXPECT_EQ(entry->key.hash, passes->deferredShadows.UniformHashes()[i]) << entry->key.name;
        EXPECT_EQ(entry->format, formats[i]) << entry->key.name;
    }

    // A second build replaces the first: each id is listed once.
    renderer->CreatePasses();
    // Had the first set stayed listed, there would be twenty ids here instead of ten.
    EXPECT_EQ(ListedIds(), order);
}

// One full-screen triangle of `colour` drawn through `blend` as the render context applies it,
// over a 4 x 4 RGBA8 target cleared to `under`; the first pixel read back.
std::array<uint8_t, 4> PassSetBlendedPixel(RenderContext& context, const BlendState& blend,
                                           const std::array<float, 4>& under, const std::array<float, 4>& colour)
{
    // The corners come from gl_VertexID alone: 0 gives (-1,-1), 1 gives (3,-1) and 2 gives (-1,3),
    // a triangle that covers the whole clip square without a vertex buffer.
    const char* vertexText = "#version 150\nvoid main() { vec2 p = vec2(float(gl_VertexID == 1), "
                             "float(gl_VertexID == 2)) * 4.0 - 1.0; gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char* fragmentText = "#version 150\nuniform vec4 uColour;\nout vec4 fragColour;\n"
                               "void main() { fragColour = uColour; }\n";
    auto compile = [](GLenum kind, const char* text) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint stages[2] = {compile(GL_VERTEX_SHADER, vertexText), compile(GL_FRAGMENT_SHADER, fragmentText)};
    for (GLuint stage : stages)
        glAttachShader(program, stage);
    glLinkProgram(program);
    // An attached shader is only marked for deletion; it goes away when the program is deleted at
    // the end.
    for (GLuint stage : stages)
        glDeleteShader(stage);
    GLuint texture = 0;
    GLuint frameBuffer = 0;
    GLuint arrays = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // A core profile refuses to draw without a bound vertex array, even though no attribute is
    // read.
    glGenVertexArrays(1, &arrays);
    glBindVertexArray(arrays);
    glViewport(0, 0, 4, 4);
    // Scissor and colour mask limit glClear as well as draws, and culling could drop the triangle,
    // so state left by earlier work is reset before the target is cleared.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(under[0], under[1], under[2], under[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    // Has to follow the clear: with a red-only write mask already in place, the clear would leave
    // green, blue and alpha undefined.
    context.Shadow().ForceBlend(blend);
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "uColour"), colour[0], colour[1], colour[2], colour[3]);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::array<uint8_t, 4> pixel {};
    // Reads from the bound frame buffer, so it comes before the unbinding below.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    // The context's own default blend back, so that later draws start from what it records.
    context.Shadow().ForceBlend(BlendState {});
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &arrays);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    return pixel;
}

// On llvmpipe the cascade debug pass's blend writes the red channel only, and the occlusion image
// pass's keeps each channel's minimum of what was there and what is drawn.
TEST_F(PassSetTest, TheCascadeDebugPassWritesRedOnlyAndTheImagePassKeepsTheMinimum)
{
    ASSERT_TRUE(renderer->Start(""));
    renderer->CreatePasses();
    PassSet& passes = *renderer->Passes();
    // Multiples of 0.2 convert exactly to 8 bits (0.2 is 51, 0.6 is 153). The drawn colour is
    // higher in red and blue and lower in green and alpha, so the minimum has to take channels
    // from both: 51 and 102 from below, 51 and 102 from the draw.
    const std::array<float, 4> under {0.2f, 0.6f, 0.4f, 0.8f};
    const std::array<float, 4> drawn {1.0f, 0.2f, 1.0f, 0.4f};
    EXPECT_EQ(PassSetBlendedPixel(*context, passes.cascadeDebug.RedOnlyBlend(), under, drawn),
              (std::array<uint8_t, 4> {255, 153, 102, 204}));
    EXPECT_EQ(PassSetBlendedPixel(*context, passes.occlusionImage.MinimumBlend(), under, drawn),
              (std::array<uint8_t, 4> {51, 51, 102, 102}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PassSetTest, WithoutTheReadbackCapabilityForwardAndReflectionAreOnButHaveNoReadback)
{
    // A copy is edited and handed back before CreatePasses, so the passes are built against a
    // device without pixel buffers.
    DeviceCapabilities caps = device->Caps();
    caps.pixelBufferObjects = false;
    device->SetCaps(caps);
    renderer->CreatePasses();
    PassSet& passes = *renderer->Passes();
    for (OcclusionPass* pass : {static_cast<OcclusionPass*>(&passes.forward), static_cast<OcclusionPass*>(&passes.reflection)}) {
        EXPECT_TRUE(pass->OcclusionEnabled()) << pass->Id();
        // Being enabled does not imply a target; whoever uses OcclusionTarget has to allow for
        // null.
        EXPECT_EQ(pass->OcclusionTarget(), nullptr) << pass->Id();
    }
}

TEST_F(PassSetTest, AmbientOcclusionValuesAndSharedGeometryComeBackWithTheDevice)
{
    renderer->CreatePasses();
    // A reference into the pass set, read again after the restore, so the test relies on the reset
    // keeping the same set.
    AmbientOcclusionSettings& ao = renderer->Passes()->ambientOcclusion;
    const AmbientOcclusionSettings fresh;
    EXPECT_EQ(fresh.radius, 1.0f);
    EXPECT_EQ(fresh.strength, 2.0f);
    EXPECT_EQ(fresh.blurSharpness, 0.5f);
    EXPECT_EQ(ao.radius, 250.0f);
    EXPECT_EQ(ao.strength, 2.75f);
    EXPECT_EQ(ao.blurSharpness, 0.1f);
    EXPECT_EQ(ao.bias, 0.1f);
    EXPECT_EQ(ao.unusedCount, 12);
    EXPECT_EQ(ao.sampleDistance, 48.0f);
    EXPECT_EQ(ao.geometryAwareBlur, 1u);

    ASSERT_TRUE(renderer->CreateSharedGeometry());
    SharedGeometry* geometry = renderer->Geometry();
    ASSERT_NE(geometry, nullptr);
    const VertexLayoutRegistry& registry = *VertexLayoutRegistry::Instance();
    const VertexAttributeSet& water = geometry->Water().format;
    // One water format: the one the surfaces draw with and the renderer's holder keeps.
    EXPECT_EQ(&water, &WaterVertexFormat());
    // The registry hands back the very format object, found by its hash, not an equal copy.
    EXPECT_EQ(registry.Find(water.Hash()), &water);

    // The defaults differ from the built values (radius 1 against 250), so the final checks pass
    // only if the reset writes the values again.
    ao = fresh;
    renderer->OnDeviceReset(0);
    // Name 0 means no GL buffer. The SharedGeometry object itself stays, as the pointer comparison
    // after the restore shows; only its GPU side and the format's registration go.
    EXPECT_EQ(geometry->LightSet().VertexBuffer().Name(), 0u);
    EXPECT_EQ(registry.Find(water.Hash()), nullptr);
    renderer->OnDeviceReset(1);
    EXPECT_EQ(renderer->Geometry(), geometry);
    EXPECT_TRUE(geometry->LastResult());
    EXPECT_NE(geometry->LightSet().VertexBuffer().Name(), 0u);
    EXPECT_EQ(geometry->LightSet().AllReadbacks().size(), 9u);
    EXPECT_EQ(registry.Find(water.Hash()), &water);
    EXPECT_EQ(ao.radius, 250.0f);
    EXPECT_EQ(ao.strength, 2.75f);
    EXPECT_EQ(ao.blurSharpness, 0.1f);
}

TEST_F(PassSetTest, TheCanvasReleasesItsObjectsOnceOnLossAndBuildsThemOnRestore)
{
    Canvas2D& canvas = renderer->Canvas();
    const uint32_t quads = canvas.QuadIndices().Name();
    ASSERT_NE(quads, 0u);
    // Gives the canvas drawn content before the loss, so the zero counts below are checked after
    // real use.
    canvas.FillRect(0, 0, 4, 4, 0xff00ff00u);
    renderer->OnDeviceReset(0);
    EXPECT_EQ(canvas.QuadIndices().Name(), 0u);
    // Asks GL about the old name, since a zeroed handle alone would not prove that the buffer was
    // deleted.
    EXPECT_FALSE(context->Gl().IsBuffer(quads));
    EXPECT_EQ(canvas.QuadVertexCount(), 0u);
    EXPECT_EQ(canvas.IndexBuffersInFlight(), 0u);
    // A second release finds nothing to delete and leaves the canvas as it is.
    canvas.ReleaseGpuObjects();
    EXPECT_EQ(canvas.QuadIndices().Name(), 0u);
    renderer->OnDeviceReset(1);
    // Not compared with the old name, because GL may hand out a deleted name again.
    const uint32_t again = canvas.QuadIndices().Name();
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(context->Gl().IsBuffer(again));
    EXPECT_EQ(ReadBack(again, 12), ReadBackQuadPattern());
}

} // namespace
} // namespace hvn
