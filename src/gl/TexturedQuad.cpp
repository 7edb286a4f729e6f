/*
 * Turns a draw request into a draw state, applies it and issues the GL draw. Both quad functions
 * edit copies of the caller's state: target and viewport place the quad, program and texture fill
 * it. They share the caller's GpuBufferPair, whose layout is reassigned on each call. The triangle
 * list instead applies the caller's own state as it stands.
 */
#include "gl/TexturedQuad.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBufferPair.h"
#include "gl/GpuTexture.h"
#include "gl/IndexBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/ShaderProgram.h"

#include <GL/glew.h>

#include <array>

namespace hvn {

namespace {

// Leaves the quad's clip-space positions unchanged, so the viewport alone places the picture.
constexpr std::array<float, 16> kQuadIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The built-in program of textured primitives and its alpha-blending state.
constexpr int32_t kQuadUvProgram = 2;
constexpr int32_t kAlphaBlend = 2;

}

void DrawTexturedQuad(GpuTexture& texture, int32_t x, int32_t y, int32_t width, int32_t height, RenderContext& context,
                      const DrawState& base, GpuBufferPair& quad)
{
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    PredefinedStates* library = PredefinedStates::Instance();
    // Tested before any uniform or layout is set, so an early return leaves the program and the
    // quad untouched.
    if (texture.Name() == 0 || !programs || !library)
        return;
    ShaderProgram& program = programs->Program(kQuadUvProgram);

    DrawState blended;
    blended.CopyFrom(base);
    PipelineState& pipeline = blended.MutablePipelineState();
    pipeline.blend = &library->blendStates[kAlphaBlend].state;
    pipeline.program = &program;
    program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kQuadIdentity.data(), true);
    program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kQuadIdentity.data(), true);

    DrawState placed;
    placed.CopyFrom(blended);
    TargetState& target = placed.MutableTargetState();
    target.SetFrameBuffer(context, nullptr);
    // The viewport maps clip space onto the rectangle: with x 10 and width 100, clip x -1 lands on
    // pixel 10 and +1 on 110.
    ViewportRect rect {x, y, width, height, 0.0f, 1.0f};
    target.SetViewports(&rect, 1);
    // The layout ties the buffer to this program's attributes; the quad may last have served
    // another program, so it is assigned before the draw.
    quad.layout.Assign(&program.Attributes(), &quad.positionUv);
    placed.SetVertexLayout(&quad.layout);
    placed.MutablePipelineState().AddTexture(0, &texture, program.GetUniformLocation(MakeUniformKey("sTexture")),
                                             nullptr);
    context.ApplyDrawState(placed);
    context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void DrawTexturedQuad(GpuBufferPair& quad, RenderContext& context, const DrawState& base, FrameBuffer* target,
                      GpuTexture& texture, const UniformKey& sampler, ShaderProgram& program)
{
    DrawState state;
    state.CopyFrom(base);
    TargetState& targetState = state.MutableTargetState();
    ViewportRect rect {0, 0, context.Width(), context.Height(), 0.0f, 1.0f};
    // A 256 x 128 target gets the viewport 0, 0, 256, 128 whatever the context's size.
    if (target) {
        rect.width = int32_t(target->Width());
        rect.height = int32_t(target->Height());
    }
    targetState.SetViewports(&rect, 1);
    targetState.SetFrameBuffer(context, target);
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.program = &program;
    quad.layout.Assign(&program.Attributes(), &quad.positionUv);
    state.SetVertexLayout(&quad.layout);
    pipeline.AddTexture(0, &texture, program.GetUniformLocation(sampler), nullptr);
    context.ApplyDrawState(state);
    context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void DrawTriangleList(RenderContext& context, DrawState& state, int32_t indexCount, uint32_t firstIndex)
{
    context.ApplyDrawState(state);
    const IndexBuffer* indices = state.vertexLayout ? state.vertexLayout->indexBuffer : nullptr;
    // Without a layout or an element buffer the type passed on is 0xFFFFFFFF, and DrawIndexed is
    // still called.
    uint32_t indexType = indices ? indices->IndexType() : 0xFFFFFFFFu;
    context.DrawIndexed(GL_TRIANGLES, indexCount, firstIndex, indexType);
}

} // namespace hvn
