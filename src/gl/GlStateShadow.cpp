/*
 * Applies fixed-function state to GL and remembers each block as it goes, so that a repeated
 * request costs a comparison instead of driver calls. The diffing appliers for blend, raster and
 * depth-stencil return early on a match and otherwise hand over to their forcing twins, which
 * issue the calls and then record the block. Scissor and viewport compare piece by piece inside
 * one method. The function table must be set before the first call that reaches GL, and the device
 * traits before raster or depth-stencil state is applied, since they decide which calls are
 * issued.
 */
#include "gl/GlStateShadow.h"

#include "gl/GlFunctions.h"

#include <GL/glew.h>

namespace hvn {

GlStateShadow::GlStateShadow()
{
    Reset(true);
}

void GlStateShadow::Reset(bool full)
{
    // Only the records change here, so GL may hold something else afterwards; a diffing applier
    // would then skip a block that equals the defaults. The forcing appliers bring the two back in
    // step.
    m_depthStencil = {};
    m_raster = {};
    m_blend = {};
    m_viewport = {};
    m_scissorEnable = false;
    m_scissor = {};
    boundVertexArray = 0;
    swapIntervalMode = 0;
    if (!full)
        return;
    currentFrameBuffer = nullptr;
    boundFrameBuffer = 0;
    boundProgram = 0;
    bindingWord = 0;
    bindingBlock = {};
    bindingValue = 0;
    bindingEntries.assign(32, 0);
    activeTextureUnit = 0;
    uniformBufferNames = {};
    textureNames = {};
    textureTargets.fill(GlEnum::Texture2D);
}

void GlStateShadow::ApplyBlend(const BlendState& block)
{
    if (block == m_blend && !m_forceFullState)
        return;
    ForceBlend(block);
}

void GlStateShadow::ForceBlend(const BlendState& block)
{
    if (block.alphaToCoverage)
        m_gl->Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        m_gl->Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    // Factors and equations are sent only while blending is on. Those skipped while it is off do
    // no harm, because the block that turns it on sends its own.
    const BlendTarget& target = block.target;
    if (target.blendEnable) {
        m_gl->Enable(GL_BLEND);
        m_gl->BlendFuncSeparate(target.sourceRgb, target.destinationRgb, target.sourceAlpha,
                                target.destinationAlpha);
        m_gl->BlendEquationSeparate(target.equationRgb, target.equationAlpha);
    } else {
        m_gl->Disable(GL_BLEND);
    }
    // Bits 0 to 3 of the mask are red, green, blue and alpha: a mask of 5 writes red and blue
    // only.
    m_gl->ColorMask(target.writeMask & 1, (target.writeMask >> 1) & 1, (target.writeMask >> 2) & 1,
                    (target.writeMask >> 3) & 1);
    m_blend = block;
}

void GlStateShadow::ApplyRaster(const RasterState& block)
{
    if (block == m_raster && !m_forceFullState)
        return;
    ForceRaster(block);
}

void GlStateShadow::ForceRaster(const RasterState& block)
{
    // A `cullFace` of 0 stands for no culling and is never passed to glCullFace.
    if (block.cullFace != 0) {
        m_gl->Enable(GL_CULL_FACE);
        m_gl->CullFace(block.cullFace);
    } else {
        m_gl->Disable(GL_CULL_FACE);
    }
    // Either value alone switches the offset on.
    if (block.polygonOffsetFactor != 0.0f || block.polygonOffsetUnits != 0.0f) {
        m_gl->Enable(GL_POLYGON_OFFSET_FILL);
        m_gl->PolygonOffset(block.polygonOffsetFactor, block.polygonOffsetUnits);
    } else {
        m_gl->Disable(GL_POLYGON_OFFSET_FILL);
    }
    m_gl->LineWidth(block.lineWidth);
    m_gl->PolygonMode(GL_FRONT_AND_BACK, block.polygonMode);
    if (block.multisample)
        m_gl->Enable(GL_MULTISAMPLE);
    else
        m_gl->Disable(GL_MULTISAMPLE);
    // Rasterizer discard arrived with GL 3.0; on an older context the enum would raise an error.
    if (m_traits.glMajor > 2) {
        if (block.rasterizerDiscard)
            m_gl->Enable(GL_RASTERIZER_DISCARD);
        else
            m_gl->Disable(GL_RASTERIZER_DISCARD);
    }
    m_raster = block;
}

void GlStateShadow::ApplyDepthStencil(const DepthStencilState& block)
{
    if (block == m_depthStencil && !m_forceFullState)
        return;
    ForceDepthStencil(block);
}

void GlStateShadow::ForceDepthStencil(const DepthStencilState& block)
{
    if (block.depthTest)
        m_gl->Enable(GL_DEPTH_TEST);
    else
        m_gl->Disable(GL_DEPTH_TEST);
    // Clamping is the opposite of clipping, so the flag is inverted. Without the device feature
    // `depthClip` has no effect.
    if (m_traits.depthClamp) {
        if (block.depthClip)
            m_gl->Disable(GL_DEPTH_CLAMP);
        else
            m_gl->Enable(GL_DEPTH_CLAMP);
    }
    m_gl->DepthMask(block.depthWrite ? 1 : 0);
    m_gl->DepthFunc(block.depthFunction);
    // The depth-bounds fields are kept but not applied: no supported driver path uses them.
    if (block.stencilTest) {
        const StencilFace& face = block.front;
        m_gl->Enable(GL_STENCIL_TEST);
        m_gl->StencilMask(block.stencilWriteMask);
        // Reference 0 and mask 1 are fixed, so the test looks only at the lowest stencil bit.
        m_gl->StencilFuncSeparate(GL_FRONT, face.function, 0, 1);
        m_gl->StencilOpSeparate(GL_FRONT, face.stencilFail, face.depthFail, face.pass);
        m_gl->StencilFuncSeparate(GL_BACK, face.function, 0, 1);
        m_gl->StencilOpSeparate(GL_BACK, face.stencilFail, face.depthFail, face.pass);
    } else {
        m_gl->Disable(GL_STENCIL_TEST);
    }
    m_depthStencil = block;
}

void GlStateShadow::ApplyScissor(bool enable, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (enable != m_scissorEnable || m_forceFullState) {
        if (enable)
            m_gl->Enable(GL_SCISSOR_TEST);
        else
            m_gl->Disable(GL_SCISSOR_TEST);
        m_scissorEnable = enable;
    }
    // While scissoring is off, the record keeps the last rectangle issued. Apply 0, 0, 640, 480,
    // switch off, then ask for the same rectangle again: only the enable is sent.
    if (!enable)
        return;
    std::array<int32_t, 4> rect {x, y, width, height};
    if (rect == m_scissor && !m_forceFullState)
        return;
    m_gl->Scissor(x, y, width, height);
    m_scissor = rect;
}

void GlStateShadow::ForceViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The depth range is left alone in both GL and the record.
    m_gl->Viewport(x, y, width, height);
    m_viewport.x = x;
    m_viewport.y = y;
    m_viewport.width = width;
    m_viewport.height = height;
}

void GlStateShadow::ApplyViewports(const Viewport* viewports, int32_t count)
{
    // Only one viewport is shadowed; further entries have nothing to compare with.
    if (count > 1)
        count = 1;
    for (int32_t i = 0; i < count; ++i) {
        const Viewport& wanted = viewports[i];
        // Rectangle and depth range are compared separately: going from 512 by 512 to 1024 by 512
        // with the range still 0 to 1 issues glViewport alone. A count of 0 issues nothing.
        if (m_forceFullState || wanted.x != m_viewport.x || wanted.y != m_viewport.y ||
            wanted.width != m_viewport.width || wanted.height != m_viewport.height) {
            m_gl->Viewport(wanted.x, wanted.y, wanted.width, wanted.height);
            m_viewport.x = wanted.x;
            m_viewport.y = wanted.y;
            m_viewport.width = wanted.width;
            m_viewport.height = wanted.height;
        }
        if (m_forceFullState || wanted.nearValue != m_viewport.nearValue || wanted.farValue != m_viewport.farValue) {
            m_gl->DepthRangef(wanted.nearValue, wanted.farValue);
            m_viewport.nearValue = wanted.nearValue;
            m_viewport.farValue = wanted.farValue;
        }
    }
}

}
