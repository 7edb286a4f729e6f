/*
 * Draws the outline and shadow as a chain of full-screen passes, each reading what the one before
 * wrote. Run takes the number of passes from PassCount and the settings of each from PassAt, then
 * alternates between the target and a pooled temporary so that the last pass lands in the target.
 * Where the target cannot be read back, a second temporary takes its place until then.
 * CreatePrograms has to succeed before Run draws anything.
 */
#include "shaders/OutlineAndShadowEffect.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "shaders/BlurKernels.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/PostProcessProgramSources.h"

namespace hvn {

namespace {

// The first ring is near-black: a blue of 2/255, not 0. Later rings are white.
constexpr std::array<float, 4> kFirstRing {0.0f, 0.0f, 0.007843138f, 1.0f};
constexpr std::array<float, 4> kLaterRings {1.0f, 1.0f, 1.0f, 1.0f};
// One step of an 8-bit channel, 1/255, so 0xFF becomes 1.0 and 0x80 about 0.502.
constexpr float kByteUnit = 0.003921569f;
constexpr uint32_t kTexture2D = 0x0DE1;

constexpr UniformKey kColour = MakeUniformKey("uOutlineAndShadowColour");
constexpr UniformKey kOutlineRcpFrame = MakeUniformKey("uOutlineAndShadowRcpFrame");
constexpr UniformKey kSwitch = MakeUniformKey("uOutlineAndShadowSwitch");
constexpr UniformKey kClampSwitch = MakeUniformKey("uOutlineAndShadowClampSwitch");

// Gives the first colour texture without passing on ownership, or null for a missing frame buffer
// or one with no colour texture.
GpuTexture* ColourOf(FrameBuffer* frameBuffer)
{
    if (frameBuffer == nullptr || frameBuffer->GetColourTextures().IsEmpty())
        return nullptr;
    return frameBuffer->GetColourTextures()[0];
}

// Whether later passes may read back what a pass drew into the target: only a colour texture
// that the viewport covers exactly maps the passes' texture coordinates onto what they drew.
bool TargetReadable(const PostProcessRunArgs& args)
{
    // A target that shares its texture with the source counts as unreadable. With an odd count
    // above 1, the first pass would otherwise write the very texture it samples.
    const GpuTexture* colour = ColourOf(args.target);
    return colour != nullptr && colour != args.source && args.viewport.x == 0 && args.viewport.y == 0 &&
           uint32_t(args.viewport.width) == colour->Desc().width && uint32_t(args.viewport.height) == colour->Desc().height;
}

}

OutlineAndShadowEffect::~OutlineAndShadowEffect()
{
    GiveBackAndDrop(m_program);
}

void OutlineAndShadowEffect::ReleaseResources()
{
    GiveBack(m_program);
    m_layout.Reset();
}

// With one ring of width 1 and a shadow there are three passes: source to target, target to
// temporary, and temporary to target.
void OutlineAndShadowEffect::Run(const PostProcessRunArgs& args)
{
    if (!m_program || args.context == nullptr || args.source == nullptr)
        return;
    ShaderProgram& program = *m_program;
    uint32_t count = PassCount(m_ringCount, m_ringWidth, m_shadowColour);
    RenderTargetSet* set = args.frame != nullptr ? args.frame->targets : nullptr;
    const bool targetReadable = TargetReadable(args);
    RenderTargetPtr temporary;
    RenderTargetPtr stand;
    if (count > 1) {
        TextureDesc desc = args.source->Desc();
        if (set != nullptr)
            temporary = set->Acquire("OutlineAndShadowRT", kTexture2D, desc, 1, TextureDesc {});
        // Where the target cannot be read back, a second temporary of the same description
        // stands in for it until the last pass.
        if (ColourOf(temporary.Get()) != nullptr && !targetReadable && count > 2)
            stand = set->Acquire("OutlineAndShadowRT", kTexture2D, desc, 1, TextureDesc {});
        if (ColourOf(temporary.Get()) == nullptr || (!targetReadable && count > 2 && ColourOf(stand.Get()) == nullptr))
            count = 1;
    }

    // One texel's step in texture coordinates, so a viewport of 800 by 500 gives 0.00125 and
    // 0.002. An empty side gives 0 instead of a division by zero.
    const float rcpFrame[2] = {args.viewport.width > 0 ? 1.0f / float(args.viewport.width) : 0.0f,
                               args.viewport.height > 0 ? 1.0f / float(args.viewport.height) : 0.0f};
    GpuTexture* input = args.source;
    for (uint32_t i = 0; i < count; ++i) {
        const OutlineAndShadowPass pass = PassAt(i, count, m_ringCount, m_ringWidth, m_shadowColour);
        const bool last = i + 1 == count;
        FrameBuffer* output = pass.writesTarget ? (last || targetReadable ? args.target : stand.Get()) : temporary.Get();
        ViewportRect viewport = args.viewport;
        // The temporaries are drawn whole, and the checks above ensure that they have a colour
        // texture here.
        if (output != args.target) {
            const TextureDesc& desc = ColourOf(output)->Desc();
            viewport = ViewportRect {0, 0, int32_t(desc.width), int32_t(desc.height), 0.0f, 1.0f};
        }
        // Only what the pass covers whole may be dropped: the caller's target may hold more than
        // the viewport.
        if (output != nullptr && (output != args.target || targetReadable))
            output->Invalidate();
        program.SetUniformVec4(kColour, pass.colour.data());
        program.SetUniformFloat4(kOutlineRcpFrame, rcpFrame[0], rcpFrame[1], 0.0f, 0.0f);
        program.SetUniformFloat(kSwitch, pass.shadow ? 1.0f : 0.0f);
        program.SetUniformFloat(kClampSwitch, pass.clamp ? 1.0f : 0.0f);
        DrawFullScreenPass(args, program, m_layout, output, viewport, {{"sSourceTex", input}});
        // This may be null after the last pass, when nothing reads it any more. Earlier passes
        // write either a temporary or a readable target.
        input = ColourOf(output);
    }
    // Both are given back even when the run fell back to a single pass.
    if (set != nullptr) {
        set->Release(temporary);
        set->Release(stand);
    }
}

bool OutlineAndShadowEffect::CreatePrograms()
{
    // An earlier program is given back first, so that repeated calls do not pile up references.
    GiveBack(m_program);
    m_program = ObtainProgram(PostProcessProgram::OutlineAndShadow);
    return ProgramBuilt(m_program);
}

// Two rings of width 3 with a shadow make (2 + 1 + 1) * 3 = 12 passes. The 64-bit product cannot
// overflow for 32-bit inputs, and the result is capped at UINT32_MAX.
uint32_t OutlineAndShadowEffect::PassCount(int32_t ringCount, int32_t ringWidth, uint32_t shadowColour)
{
    if (ringWidth <= 0)
        return 1;
    const int64_t rings = ringCount > 0 ? ringCount : 0;
    const int64_t count = (rings + (shadowColour != 0 ? 1 : 0) + 1) * int64_t(ringWidth);
    return count > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(count);
}

OutlineAndShadowPass OutlineAndShadowEffect::PassAt(uint32_t index, uint32_t count, int32_t ringCount, int32_t ringWidth,
                                                    uint32_t shadowColour)
{
    OutlineAndShadowPass pass;
    const int64_t width = ringWidth > 0 ? ringWidth : 0;
    const int64_t outlinePasses = (ringCount > 0 ? ringCount : 0) * width;
    // For the 12 passes of two rings of width 3 with a shadow, 0 to 2 are near-black, 3 to 5
    // white, and 6 to 11 shadow passes.
    if (int64_t(index) < outlinePasses) {
        pass.colour = int64_t(index) < width ? kFirstRing : kLaterRings;
    } else {
        pass.shadow = true;
        // The packed value has alpha in its top byte, while the uniform wants red first:
        // 0x80FF0000 becomes 1, 0, 0 and about 0.502.
        pass.colour = {float((shadowColour >> 16) & 0xFF) * kByteUnit, float((shadowColour >> 8) & 0xFF) * kByteUnit,
                       float(shadowColour & 0xFF) * kByteUnit, float((shadowColour >> 24) & 0xFF) * kByteUnit};
    }
    // The clamp is set on top of the colour and shadow choice, so the last pass is a shadow pass
    // as well.
    pass.clamp = index + 1 == count;
    // The passes alternate like the Kawase passes, so that the last one writes the target.
    pass.writesTarget = KawasePassWritesTarget(index, count);
    return pass;
}

}
