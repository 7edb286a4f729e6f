/*
 * Draws the full-screen blurs and the depth down-sampling chain. Each holder obtains its programs
 * first; its Run then sets uniforms and calls the shared DrawPass once per pass, feeding the
 * output of one pass to the next. The colour blurs borrow intermediate targets from the
 * render-target set and release them once their passes are recorded, while the depth chain draws
 * into levels the caller owns. All passes of a holder share one vertex layout, which DrawPass
 * binds anew to the program in use.
 */
#include "shaders/BlurFilters.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "shaders/BlurKernels.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessProgramSources.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

namespace hvn {

namespace {

// Predefined states of the full-screen passes.
constexpr int32_t kOpaque = 0;
// These values index the blend, raster and depth-stencil tables of PredefinedStates, so they must
// follow the order of those tables.
constexpr int32_t kFullScreenRaster = 0;
constexpr int32_t kDepthOff = 6;
// For the depth down-sampler: OpenGL writes no depth while the depth test is off, so a pass that
// outputs depth cannot use kDepthOff.
constexpr int32_t kDepthAlways = 3;
// The stock clamped linear sampler (linear-mipmap-nearest, linear without mips).
constexpr int32_t kClampedLinear = 4;
// The stock clamped bilinear sampler (linear-mipmap-linear, linear without mips).
constexpr int32_t kClampedBilinear = 3;

TextureDesc ColourDescOf(FrameBuffer& frameBuffer)
{
    if (frameBuffer.GetColourTextures().IsEmpty())
        return TextureDesc {};
    return frameBuffer.GetColourTextures()[0]->Desc();
}

// Takes the size from the first colour texture, then from the depth texture, and only then from
// the frame buffer itself. The depth case serves the depth-only levels of DepthDownsampler; a null
// target means the context's own size.
ViewportRect WholeOf(FrameBuffer* target, RenderContext& context)
{
    if (target == nullptr)
        return ViewportRect {0, 0, context.Width(), context.Height(), 0.0f, 1.0f};
    if (!target->GetColourTextures().IsEmpty()) {
        const TextureDesc& desc = target->GetColourTextures()[0]->Desc();
        return ViewportRect {0, 0, int32_t(desc.width), int32_t(desc.height), 0.0f, 1.0f};
    }
    if (GpuTexture* depth = target->GetDepthTexture())
        return ViewportRect {0, 0, int32_t(depth->Desc().width), int32_t(depth->Desc().height), 0.0f, 1.0f};
    return ViewportRect {0, 0, int32_t(target->Width()), int32_t(target->Height()), 0.0f, 1.0f};
}

// The new program is obtained while the old one is still held, so asking for the same program
// again does not leave it without a holder in between.
void Replace(SharedPtr<ShaderProgram>& held, PostProcessProgram which)
{
    SharedPtr<ShaderProgram> made = PostProcessEffect::ObtainProgram(which);
    PostProcessEffect::GiveBackAndDrop(held);
    held = made;
}

}

FullScreenPassHolder::FullScreenPassHolder(RenderTargetSet& targets, GpuBuffer& quadVertices)
    : m_targets(targets)
    , m_quadVertices(quadVertices)
{
}

FullScreenPassHolder::~FullScreenPassHolder()
{
    m_layout.Reset();
}

void FullScreenPassHolder::DrawPass(RenderContext& context, const DrawState* base, ShaderProgram& program, FrameBuffer* target,
                                    GpuTexture& source, const char* samplerName, SamplerState* sampler)
{
    DrawState state;
    PipelineState& pipeline = state.MutablePipelineState();
    // A caller's base replaces all three presets together, so it has to bring its own blend, depth
    // and raster states. Without a base and without a preset library the fresh state keeps its
    // defaults.
    if (base != nullptr) {
        state.CopyFrom(*base);
    } else if (PredefinedStates* library = PredefinedStates::Instance()) {
        pipeline.blend = &library->blendStates[kOpaque].state;
        pipeline.depthStencil = &library->depthStencilStates[kDepthOff].state;
        pipeline.raster = &library->rasterStates[kFullScreenRaster].state;
    }
    // Set after the base is copied in, so the pass's program wins over one the base may carry.
    state.MutablePipelineState().program = &program;
    const ViewportRect whole = WholeOf(target, context);
    TargetState& targetState = state.MutableTargetState();
    targetState.SetViewports(&whole, 1);
    targetState.SetFrameBuffer(context, target);
    // The input goes on slot 0. A base that brings textures of its own has to put them on later
    // slots, as the depth of field does with slots 1 and 2.
    state.MutablePipelineState().AddTexture(0, &source, program.GetUniformLocation(MakeUniformKey(samplerName)), sampler);
    m_layout.Assign(&program.Attributes(), &m_quadVertices);
    state.SetVertexLayout(&m_layout);
    context.ApplyDrawState(state);
    // Four vertices form the two triangles of the quad's strip.
    context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    state.Release();
    // The program may be a caller's (the depth of field hands its own to the Kawase blur) and be
    // destroyed before the next pass: the layout must not keep pointing at its attribute set, or
    // the next Assign would compare against freed memory.
    m_layout.format = nullptr;
}

// --- Gaussian --------------------------------------------------------------------------------

GaussianBlur::~GaussianBlur()
{
    ReleasePrograms();
}

bool GaussianBlur::BuildPrograms()
{
    Replace(m_program, PostProcessProgram::GaussianBlur);
    RenderDevice* device = RenderDevice::Get();
    // Without texture arrays the second program is dropped, and Run then picks the 2D program. Its
    // absence is not a failure: the result depends on the 2D program alone.
    if (device != nullptr && device->Caps().textureArrays)
        Replace(m_arrayProgram, PostProcessProgram::GaussianBlurArray);
    else
        PostProcessEffect::GiveBackAndDrop(m_arrayProgram);
    return bool(m_program);
}

void GaussianBlur::ReleasePrograms()
{
    PostProcessEffect::GiveBackAndDrop(m_program);
    PostProcessEffect::GiveBackAndDrop(m_arrayProgram);
}

void GaussianBlur::Run(RenderContext& context, FrameBuffer* target, GpuTexture& source, int32_t iterations, int32_t slice,
                       float sigma)
{
    // The array program is chosen only for a non-negative slice of an array texture, and only if
    // that program was built.
    const bool array = slice >= 0 && source.Target() == GL_TEXTURE_2D_ARRAY && m_arrayProgram;
    ShaderProgram* first = array ? m_arrayProgram.Get() : m_program.Get();
    // The 2D program is needed even when the first pass uses the array one, because every vertical
    // pass draws with it.
    if (first == nullptr || !m_program || target == nullptr)
        return;
    // The temporary is one plain 2D image of the source's size and format: the vertical pass
    // reads it with the 2D program whatever the source was.
    TextureDesc desc = source.Desc();
    const uint32_t kind = source.Target() == GL_TEXTURE_2D_ARRAY ? uint32_t(GL_TEXTURE_2D) : source.Target();
    if (kind == GL_TEXTURE_2D)
        desc.depth = 1;
    RenderTargetPtr temporary = m_targets.Acquire("GaussianBlurRT", kind, desc, 1, TextureDesc {});
    if (!temporary || temporary->GetColourTextures().IsEmpty())
        return;
    GpuTexture* temporaryColour = temporary->GetColourTextures()[0];
    SamplerState clamped = PredefinedStates::Sampler(kClampedLinear);
    GpuTexture* targetColour = target->GetColourTextures().IsEmpty() ? nullptr : target->GetColourTextures()[0];

    const UniformKey taps = MakeUniformKey("uSampleOffsetsWeights");
    // At least one pair runs, so a count of 0 or less still blurs once and fills the target.
    const int32_t pairs = std::max(1, iterations);
    for (int32_t i = 0; i < pairs; ++i) {
        // Only the first pair reads the source; later ones blur the target's result again. With 2
        // iterations the path is source, temporary, target, temporary, target. A target without a
        // colour texture cannot be read back, so each pair then starts from the source.
        const bool fromSource = i == 0 || targetColour == nullptr;
        GpuTexture& input = fromSource ? source : *targetColour;
        ShaderProgram& horizontal = fromSource ? *first : *m_program;
        // Only the array program gets the layer uniform; from the second pair on the input is the
        // target, read with the 2D program.
        if (&horizontal == m_arrayProgram.Get())
            horizontal.SetUniformFloat(MakeUniformKey("uSourceTexSlice"), float(slice));
        // Built inside the loop because the input can change size: the first pair steps by the
        // source's texels, later ones by the target's. A 1000 pixel wide input gives a step of
        // 0.001 and offsets from 0.006 down to -0.006.
        const GaussianTapTable across = GaussianTaps(sigma, BlurAxis::Horizontal, int32_t(input.Desc().width));
        horizontal.SetUniformVec4Array(taps, 13, across.values.data(), false);
        // The caller's source is read with its own sampler. The intermediate images are read
        // clamped, so taps beyond an edge repeat the edge texel instead of wrapping round.
        DrawPass(context, nullptr, horizontal, temporary.Get(), input, "sSourceTex", fromSource ? nullptr : &clamped);

        // The vertical pass reads the temporary, so its step comes from the temporary's height and
        // not from the target's.
        const GaussianTapTable down = GaussianTaps(sigma, BlurAxis::Vertical, int32_t(temporaryColour->Desc().height));
        m_program->SetUniformVec4Array(taps, 13, down.values.data(), false);
        DrawPass(context, nullptr, *m_program, target, *temporaryColour, "sSourceTex", &clamped);
    }
    m_targets.Release(temporary);
}

// --- Kawase ----------------------------------------------------------------------------------

KawaseBlur::~KawaseBlur()
{
    ReleasePrograms();
}

bool KawaseBlur::BuildProgram()
{
    Replace(m_program, PostProcessProgram::KawaseBlur);
    return bool(m_program);
}

void KawaseBlur::ReleasePrograms()
{
    PostProcessEffect::GiveBackAndDrop(m_program);
}

void KawaseBlur::Run(RenderContext& context, const DrawState& base, FrameBuffer* target, GpuTexture& source,
                     uint32_t kernelType, ShaderProgram* program)
{
    ShaderProgram* used = program != nullptr ? program : m_program.Get();
    if (used == nullptr || target == nullptr || target->GetColourTextures().IsEmpty())
        return;
    // The temporary copies the target's description, so the alternating passes all draw at one
    // size even when the source is larger.
    RenderTargetPtr temporary = m_targets.Acquire("KawaseBlurRT", source.Target(), ColourDescOf(*target), 1, TextureDesc {});
    if (!temporary || temporary->GetColourTextures().IsEmpty())
        return;
    const KawaseKernel& kernel = KawaseKernelFor(kernelType);
    // Every pass steps by the texel of the blur's source, also where the target is smaller.
    const float texelX = 1.0f / float(std::max(1u, source.Desc().width));
    const float texelY = 1.0f / float(std::max(1u, source.Desc().height));
    GpuTexture* input = &source;
    for (uint32_t pass = 0; pass < kernel.passCount; ++pass) {
        // The parity is counted from the last pass. A kernel of 3 passes writes target, temporary,
        // target; one of 4 writes temporary, target, temporary, target. With an odd count the
        // first pass already overwrites the target, so the source must not be the target's own
        // texture.
        FrameBuffer* output = KawasePassWritesTarget(pass, kernel.passCount) ? target : temporary.Get();
        // The old contents may go because the pass covers the whole output, and the input is the
        // other image.
        output->Invalidate();
        // Set again before each draw since the distance changes per pass: kernel type 2 uses 0, 1,
        // 1 and 2.
        used->SetUniformFloat4(MakeUniformKey("uSamplePixelSizeAndIteration"), texelX, texelY, kernel.distances[pass], 0.0f);
        used->SetUniformFloat(MakeUniformKey("uSourceTexSlice"), 0.0f);
        // The base goes into every pass, so textures a caller added to it stay bound through the
        // whole blur.
        DrawPass(context, &base, *used, output, *input, "sSourceTex", nullptr);
        input = output->GetColourTextures()[0];
    }
    temporary->Invalidate();
    m_targets.Release(temporary);
}

// --- Dual filtering --------------------------------------------------------------------------

DualFilteringBlur::~DualFilteringBlur()
{
    ReleasePrograms();
}

bool DualFilteringBlur::BuildPrograms()
{
    Replace(m_down, PostProcessProgram::DualFilteringDown);
    Replace(m_up, PostProcessProgram::DualFilteringUp);
    return m_down && m_up;
}

void DualFilteringBlur::ReleasePrograms()
{
    PostProcessEffect::GiveBackAndDrop(m_down);
    PostProcessEffect::GiveBackAndDrop(m_up);
}

void DualFilteringBlur::Run(RenderContext& context, GpuTexture& source, FrameBuffer& destination, int32_t iterations)
{
    if (!m_down || !m_up || destination.GetColourTextures().IsEmpty())
        return;
    // One level more than the iterations, so there is always at least one: iterations of 2 give 3
    // levels, and 0 or less gives 1.
    const size_t count = size_t(std::max(0, iterations)) + 1;
    const TextureDesc full = ColourDescOf(destination);
    std::vector<RenderTargetPtr> levels;
    levels.reserve(count);
    bool complete = true;
    // Level k is the destination's size shifted right by k + 1, so 1920 x 1080 gives 960 x 540,
    // 480 x 270 and 240 x 135. The loop ends at the first level that fails, and then nothing is
    // drawn.
    for (size_t k = 0; k < count && complete; ++k) {
        TextureDesc desc = full;
        desc.width = full.width >> (k + 1);
        desc.height = full.height >> (k + 1);
        desc.mipLevels = 1;
        RenderTargetPtr level;
        // A small destination runs out of pixels: 4 x 4 gives 2 x 2, 1 x 1 and then 0 x 0, which
        // is not acquired and makes the chain incomplete.
        if (desc.width > 0 && desc.height > 0)
            level = m_targets.Acquire("DualFilteringBlurFilterRT", source.Target(), desc, 1, TextureDesc {});
        complete = level && !level->GetColourTextures().IsEmpty();
        // Stored before the result is judged, so that a level that came back without a colour
        // texture is still released below.
        levels.push_back(level);
    }
    if (complete) {
        const UniformKey sizes = MakeUniformKey("uSamplePixelAndHalfPixelSizes");
        // The sizes describe the texture being read, not the one drawn to. For a 960 x 540 input
        // they are 1/960, 1/540, 1/1920 and 1/1080.
        auto pass = [&](ShaderProgram& program, GpuTexture& input, FrameBuffer* output) {
            const float w = float(std::max(1u, input.Desc().width));
            const float h = float(std::max(1u, input.Desc().height));
            program.SetUniformFloat4(sizes, 1.0f / w, 1.0f / h, 0.5f / w, 0.5f / h);
            DrawPass(context, nullptr, program, output, input, "sSourceTex", nullptr);
        };
        for (size_t k = 0; k < count; ++k)
            pass(*m_down, k == 0 ? source : *levels[k - 1]->GetColourTextures()[0], levels[k].Get());
        // The unsigned index stops at 1, since level 0 has no smaller-numbered level to write to
        // and goes to the destination instead. With 3 levels the way up is level 2 to 1, 1 to 0,
        // then 0 to the destination. With a single level this loop does not run.
        for (size_t k = count - 1; k > 0; --k)
            pass(*m_up, *levels[k]->GetColourTextures()[0], levels[k - 1].Get());
        pass(*m_up, *levels[0]->GetColourTextures()[0], &destination);
    }
    // Reached by complete and incomplete chains alike, so a failure part of the way still returns
    // the levels acquired before it.
    for (RenderTargetPtr& level : levels) {
        if (level)
            level->Invalidate();
        m_targets.Release(level);
    }
}

// --- Depth down-sampling ---------------------------------------------------------------------

DepthDownsampler::~DepthDownsampler()
{
    ReleasePrograms();
}

bool DepthDownsampler::BuildPrograms()
{
    Replace(m_minimum, PostProcessProgram::DepthDownsampleMin);
    Replace(m_maximum, PostProcessProgram::DepthDownsampleMax);
    return m_minimum && m_maximum;
}

void DepthDownsampler::ReleasePrograms()
{
    PostProcessEffect::GiveBackAndDrop(m_minimum);
    PostProcessEffect::GiveBackAndDrop(m_maximum);
}

void DepthDownsampler::Run(RenderContext& context, FrameBuffer* const* levels, size_t count, GpuTexture& sourceDepth,
                           size_t levelCount, bool useMaximum)
{
    // One program serves the whole chain, so minimum and maximum are never mixed between levels.
    ShaderProgram* program = useMaximum ? m_maximum.Get() : m_minimum.Get();
    PredefinedStates* library = PredefinedStates::Instance();
    if (program == nullptr || library == nullptr || levels == nullptr)
        return;
    DrawState base;
    base.MutablePipelineState().blend = &library->blendStates[kOpaque].state;
    base.MutablePipelineState().raster = &library->rasterStates[kFullScreenRaster].state;
    base.MutablePipelineState().depthStencil = &library->depthStencilStates[kDepthAlways].state;
    SamplerState bilinear = PredefinedStates::Sampler(kClampedBilinear);
    GpuTexture* input = &sourceDepth;
    // Bounded by the array's length as well as by the wanted levels, so a levelCount above count
    // does not read past the end.
    const size_t n = std::min(count, levelCount);
    for (size_t i = 0; i < n; ++i) {
        FrameBuffer* level = levels[i];
        GpuTexture* output = level != nullptr ? level->GetDepthTexture() : nullptr;
        // Stops instead of skipping, because the next level would have to read the one that is not
        // there.
        if (output == nullptr)
            break;
        const float w = float(std::max(1u, input->Desc().width));
        const float h = float(std::max(1u, input->Desc().height));
        // Taken from the input of this step: a 512 x 256 depth texture gives 1/512, 1/256, 512 and
        // 256.
        program->SetUniformFloat4(MakeUniformKey("uViewportLookupScale"), 1.0f / w, 1.0f / h, w, h);
        // The sampler is given with the binding, so the source keeps its own settings.
        DrawPass(context, &base, *program, level, *input, "sDepthTex", &bilinear);
        input = output;
    }
    base.Release();
}

}
