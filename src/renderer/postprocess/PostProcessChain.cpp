/*
 * Turns a scene colour texture into the final picture by running the enabled effects one after
 * another. Run first copies the source into a pooled target where it cannot be read directly,
 * derives the smaller colour and depth levels and the luminance from it, and gathers them in
 * m_frame for the effects. Two pooled targets then swap roles after each effect until the last one
 * draws into the caller's frame buffer. BuildPrograms has to come before the first run;
 * InitLuminance is needed only for the measurement. With no effect enabled, or no targets to be
 * had, the source is copied across instead.
 */
#include "renderer/postprocess/PostProcessChain.h"

#include "core/FrameClock.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureCopier.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "shaders/AverageLuminance.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessInputs.h"

#include <algorithm>
#include <cstdio>

namespace hvn {

namespace {

constexpr uint32_t kTexture2D = 0x0DE1;
constexpr uint32_t kColourBit = 0x4000;
constexpr uint32_t kDepthBit = 0x0100;
// The stock clamped bilinear sampler the colour levels are drawn with.
constexpr int32_t kClampedBilinear = 3;
// Entry 5, here 0.5, is the one Run passes to the luminance stage; the rest reach the effects
// through the frame.
constexpr float kToneParameterDefaults[6] = {0.0f, 5.25f, 2.75f, 0.0f, 5.0f, 0.5f};

// Takes over size and format only. The sample count stays at the default of TextureDesc, so that
// of a multisampled source is not carried into the chain's targets.
TextureDesc ColourDescOf(const GpuTexture& texture)
{
    TextureDesc desc;
    desc.width = texture.Desc().width;
    desc.height = texture.Desc().height;
    desc.format = texture.Desc().format;
    desc.mipLevels = 1;
    return desc;
}

}

// Four active effects give destination, source, destination, caller; one gives just the caller,
// none an empty plan. Run swaps its two handles after each step, so it only has to tell Caller
// from the rest.
std::vector<EffectOutput> PlanEffectOutputs(size_t activeCount)
{
    std::vector<EffectOutput> outputs;
    // Written as i + 1 < activeCount because activeCount - 1 would wrap around to a huge value for
    // 0.
    for (size_t i = 0; i + 1 < activeCount; ++i)
        outputs.push_back(i % 2 == 0 ? EffectOutput::DestinationTarget : EffectOutput::SourceTarget);
    if (activeCount > 0)
        outputs.push_back(EffectOutput::Caller);
    return outputs;
}

// m_copier reads m_ownCopier, which works because members are initialised in the order the class
// declares them: m_ownCopier has to stay declared first. No program is built here.
PostProcessChain::PostProcessChain(RenderTargetSet& targets, GpuBuffer& quadVertices, TextureCopier* copier)
    : m_targets(targets)
    , m_quadVertices(quadVertices)
    , m_ownCopier(copier == nullptr ? std::make_unique<TextureCopier>() : nullptr)
    , m_copier(copier != nullptr ? copier : m_ownCopier.get())
    , m_gaussian(targets, quadVertices)
    , m_kawase(targets, quadVertices)
    , m_dualFiltering(targets, quadVertices)
    , m_depthDownsampler(targets, quadVertices)
{
    m_toneParameters = DefaultToneParameters();
}

std::array<SmoothedFloat, 6> PostProcessChain::DefaultToneParameters()
{
    // All times 0: each value is its target from the start.
    std::array<SmoothedFloat, 6> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i].target = kToneParameterDefaults[i];
    return values;
}

std::array<float, 6> PostProcessChain::ToneParameterValues(uint64_t nowMilliseconds) const
{
    std::array<float, 6> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = m_toneParameters[i].ValueAt(nowMilliseconds);
    return values;
}

bool PostProcessChain::BuildPrograms()
{
    bool ok = m_gaussian.BuildPrograms();
    // The build call stands before `&& ok` so that it still runs after an earlier failure; the
    // other way round, one failed filter would leave the later ones unbuilt.
    ok = m_kawase.BuildProgram() && ok;
    ok = m_dualFiltering.BuildPrograms() && ok;
    RenderDevice* device = RenderDevice::Get();
    if (device != nullptr && device->Caps().depthTextures)
        ok = m_depthDownsampler.BuildPrograms() && ok;
    // Only the chain's own copier is created here; one handed to the constructor is its owner's to
    // create.
    if (m_ownCopier)
        ok = m_ownCopier->Create() && ok;
    return ok;
}

// May be called again: an existing stage is initialised anew rather than replaced. A failure
// destroys it, which ends the life of any pointer taken from Luminance() and makes Run skip the
// measurement.
bool PostProcessChain::InitLuminance(uint32_t forcedFormat)
{
    if (!m_luminance)
        m_luminance = std::make_unique<AverageLuminance>(m_targets, m_quadVertices);
    if (!m_luminance->Init(forcedFormat))
        m_luminance.reset();
    return bool(m_luminance);
}

void PostProcessChain::RestoreDeviceResources()
{
    // The stage's present format goes back in as the forced one, so a restore does not choose a
    // different one. If this fails the stage is gone, and later restores pass over it until
    // InitLuminance is called from outside.
    if (m_luminance)
        static_cast<void>(InitLuminance(m_luminance->Format()));
    static_cast<void>(BuildPrograms());
    for (const SharedPtr<PostProcessEffect>& effect : m_effects)
        static_cast<void>(effect->CreatePrograms());
}

PostProcessChain::~PostProcessChain()
{
    ReleaseTargets();
}

// Null and an effect already listed are ignored; sameness is judged by address, so two effects of
// one kind can both be in the list.
void PostProcessChain::AddEffect(const SharedPtr<PostProcessEffect>& effect)
{
    if (!effect)
        return;
    for (const SharedPtr<PostProcessEffect>& held : m_effects) {
        if (held.Get() == effect.Get())
            return;
    }
    // Insertion after every entry of equal or higher priority keeps equal priorities in the
    // order they were added.
    auto position = std::find_if(m_effects.begin(), m_effects.end(), [&](const SharedPtr<PostProcessEffect>& held) {
        // With values 30, 20, 10 held, a new 20 stops at the 10 and lands behind the old 20; a 5
        // finds no smaller one and goes to the end. The value is compared only on insertion, so a
        // later change does not move an effect.
        return held->ChainValue() < effect->ChainValue();
    });
    m_effects.insert(position, effect);
}

// Compares addresses without reading through the pointer, so null matches nothing. The chain gives
// up its share of the effect here.
void PostProcessChain::RemoveEffect(const PostProcessEffect* effect)
{
    std::erase_if(m_effects, [&](const SharedPtr<PostProcessEffect>& held) { return held.Get() == effect; });
}

// Disabled effects are found as well. The pointer is borrowed and gives the caller no share in the
// effect.
PostProcessEffect* PostProcessChain::FindEffect(uint32_t kind) const
{
    for (const SharedPtr<PostProcessEffect>& held : m_effects) {
        if (held->Kind() == kind)
            return held.Get();
    }
    return nullptr;
}

uint32_t PostProcessChain::PreparedInputs() const
{
    uint32_t inputs = 0;
    for (const SharedPtr<PostProcessEffect>& effect : m_effects) {
        if (effect->IsEnabled())
            inputs |= effect->Requirements();
    }
    return PostProcessPreparedInputs(inputs);
}

// Made on first need and kept between runs until ReleaseGLObjects drops it; the next call then
// makes a new one.
bool PostProcessChain::EnsureResolveFrameBuffer()
{
    if (!m_resolve)
        m_resolve = FrameBuffer::CreateShared();
    return bool(m_resolve);
}

bool PostProcessChain::AttachToResolve(GpuTexture* colour, GpuTexture* depth)
{
    if (!EnsureResolveFrameBuffer())
        return false;
    // The frame buffer takes its size from what it is made over, and sources differ in size
    // from call to call: it is made again over each source. Foreign textures stay their owner's.
    // The remake is recorded with the copies that read it: a frame still waiting for the render
    // thread keeps reading what it was made over then, and the old object is never deleted
    // under a newer one.
    m_resolve->RemakeFromTextures(colour, depth);
    return true;
}

// Run's way out when no effect can draw. The source becomes the colour of the resolve frame
// buffer, which is bound as the one to read from, and only colour is carried over. If that frame
// buffer cannot be made, the destination is left as it was.
void PostProcessChain::PlainCopy(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour)
{
    if (!AttachToResolve(sourceColour, nullptr))
        return;
    context.SetFrameBuffer(m_resolve.Get());
    context.BlitFrameBuffer(destination, kColourBit);
    context.SetFrameBuffer(nullptr);
}

void PostProcessChain::AcquireLevels(uint32_t inputs, const GpuTexture& sourceColour)
{
    const uint32_t width = sourceColour.Desc().width;
    const uint32_t height = sourceColour.Desc().height;
    for (size_t i = 0; i < kLevelCount; ++i) {
        TextureDesc desc;
        // A 1920x1080 source gives 960x540 for level 0 and 480x270 for level 1.
        desc.width = width >> (i + 1);
        desc.height = height >> (i + 1);
        desc.mipLevels = 1;
        // A side shifted down to 0 cannot be a texture. A 2x2 source gets a 1x1 level 0 and no
        // level 1, whose pointer then stays empty, so users of the levels have to test for it.
        if (desc.width == 0 || desc.height == 0)
            break;
        if ((inputs & kPostProcessNeedsColourLevels) != 0) {
            char name[32];
            std::snprintf(name, sizeof name, "PostProcessDownsampleRT%zu", i);
            desc.format = sourceColour.Desc().format;
            m_colourLevels[i] = m_targets.Acquire(name, kTexture2D, desc, 1, TextureDesc {});
        }
        // Both levels of one kind share a name: the set tells them apart by size.
        desc.format = TextureFormatId::kDepth16;
        if ((inputs & kPostProcessNeedsDepthMinLevels) != 0)
            m_depthMinLevels[i] = m_targets.Acquire("PostProcessDownsampleDepthMinRT", kTexture2D, TextureDesc {}, 0, desc);
        if ((inputs & kPostProcessNeedsDepthMaxLevels) != 0)
            m_depthMaxLevels[i] = m_targets.Acquire("PostProcessDownsampleDepthMaxRT", kTexture2D, TextureDesc {}, 0, desc);
    }
}

void PostProcessChain::DrawColourLevels(RenderContext& context, GpuTexture& firstInput)
{
    PredefinedStates* library = PredefinedStates::Instance();
    if (library == nullptr)
        return;
    DrawState base;
    // The same rows as StockStates' OpaqueBlend, CullBack and DepthOff.
    base.MutablePipelineState().blend = &library->blendStates[0].state;
    base.MutablePipelineState().raster = &library->rasterStates[0].state;
    base.MutablePipelineState().depthStencil = &library->depthStencilStates[6].state;
    SamplerState bilinear = PredefinedStates::Sampler(kClampedBilinear);
    // Level 0 is drawn from the run's input and level 1 from level 0, so each draw only halves the
    // size. A bilinear sample blends four texels, too few to cover the step from full size to a
    // quarter in one go.
    GpuTexture* input = &firstInput;
    for (RenderTargetPtr& level : m_colourLevels) {
        // A missing level ends the chain of levels: the next one has nothing to be made from.
        if (!level || level->GetColourTextures().IsEmpty())
            break;
        m_copier->Draw(context, base, level.Get(), *input, &bilinear, nullptr);
        input = level->GetColourTextures()[0];
    }
    base.Release();
}

// The order of the steps matters: the source copy feeds the levels, the quarter-size level feeds
// the luminance, and the frame has to be filled before the first effect reads it. A null source
// colour draws nothing at all.
void PostProcessChain::Run(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour, GpuTexture* sourceDepth,
                           const ViewportRect& viewport, float timeStep, const CameraMatrices* view)
{
    if (sourceColour == nullptr)
        return;
    // Copied so that the frame can point at the chain's own matrices. A null view leaves the old
    // ones in place, but the frame then gets a null pointer instead of them.
    if (view != nullptr)
        m_view = *view;
    // Plain pointers are enough because m_effects holds the effects meanwhile; the list must not
    // change during a run. The order of priority carries over.
    std::vector<PostProcessEffect*> active;
    for (const SharedPtr<PostProcessEffect>& effect : m_effects) {
        if (effect->IsEnabled())
            active.push_back(effect.Get());
    }
    // Effects switched on but none able to run still show the scene, never stale pixels.
    if (active.empty()) {
        PlainCopy(context, destination, sourceColour);
        return;
    }

    const uint32_t inputs = PreparedInputs();
    const bool needsDepth = (inputs & kPostProcessNeedsDepth) != 0;
    const TextureDesc colourDesc = ColourDescOf(*sourceColour);
    TextureDesc depthDesc;
    // Without a source depth the description stays empty. Otherwise it matches the source in
    // format as well as size, since GL blits depth only between equal formats.
    if (needsDepth && sourceDepth != nullptr) {
        depthDesc.width = sourceDepth->Desc().width;
        depthDesc.height = sourceDepth->Desc().height;
        depthDesc.format = sourceDepth->Desc().format;
        depthDesc.mipLevels = 1;
    }
    m_sourceTarget = m_targets.Acquire("PostProcessEffectSrcRT", kTexture2D, colourDesc, 1, depthDesc);
    m_destinationTarget = m_targets.Acquire("PostProcessEffectDstRT", kTexture2D, colourDesc, 1, TextureDesc {});
    if (!m_sourceTarget || !m_destinationTarget || !EnsureResolveFrameBuffer()) {
        // One of the two targets may have been acquired, so whatever is held goes back before the
        // plain copy.
        ReleaseTargets();
        PlainCopy(context, destination, sourceColour);
        return;
    }
    AcquireLevels(inputs, *sourceColour);

    // The effects read a copy of the source when they need its depth, when it is multisampled
    // and when it is the destination's own attachment: one draw must never sample the texture
    // it writes.
    const bool multisampled = sourceColour->Desc().samples > 1;
    bool sourceIsDestination = false;
    // Null means the default frame buffer, which has no texture attached that the source could be.
    if (destination != nullptr) {
        for (GpuTexture* attached : destination->GetColourTextures())
            sourceIsDestination = sourceIsDestination || attached == sourceColour;
    }
    bool copied = false;
    m_effectDepth = nullptr;
    if (needsDepth || multisampled || sourceIsDestination) {
        // Effects may ask for depth when the caller has none: colour is still copied, but
        // m_effectDepth stays null and the depth levels are not drawn.
        const bool copyDepth = needsDepth && sourceDepth != nullptr;
        if (AttachToResolve(sourceColour, copyDepth ? sourceDepth : nullptr)) {
            context.SetFrameBuffer(m_resolve.Get());
            context.BlitFrameBuffer(m_sourceTarget.Get(), copyDepth ? kColourBit | kDepthBit : kColourBit);
            context.SetFrameBuffer(nullptr);
            copied = true;
            if (copyDepth)
                m_effectDepth = m_sourceTarget->GetDepthTexture();
        }
    }
    // Without a copy the first effect reads the caller's texture directly, which saves a blit.
    GpuTexture* firstInput = copied ? m_sourceTarget->GetColourTextures()[0] : sourceColour;

    if ((inputs & kPostProcessNeedsColourLevels) != 0)
        DrawColourLevels(context, *firstInput);
    if (m_effectDepth != nullptr) {
        // A level the source was too small for stands as null in these arrays.
        FrameBuffer* minimum[kLevelCount] = {m_depthMinLevels[0].Get(), m_depthMinLevels[1].Get()};
        FrameBuffer* maximum[kLevelCount] = {m_depthMaxLevels[0].Get(), m_depthMaxLevels[1].Get()};
        if ((inputs & kPostProcessNeedsDepthMinLevels) != 0)
            m_depthDownsampler.Run(context, minimum, kLevelCount, *m_effectDepth, kLevelCount, false);
        if ((inputs & kPostProcessNeedsDepthMaxLevels) != 0)
            m_depthDownsampler.Run(context, maximum, kLevelCount, *m_effectDepth, kLevelCount, true);
    }

    // Starting from an empty frame keeps luminance values of an earlier run from showing when the
    // measurement is skipped. The tone parameters come first because the measurement takes entry
    // 5.
    m_frame = PostProcessFrame {};
    m_frame.toneParameters = ToneParameterValues(FrameClock::Global().NowMilliseconds());
    // The luminance is measured on the quarter-size level; without it the measurement is skipped.
    if ((inputs & kPostProcessNeedsLuminance) != 0 && m_luminance && m_colourLevels[1]
        && !m_colourLevels[1]->GetColourTextures().IsEmpty()) {
        m_luminance->Run(context, *m_colourLevels[1]->GetColourTextures()[0], timeStep, m_frame.toneParameters[5]);
        m_frame.luminance = m_luminance.get();
        m_frame.luminanceTexture = m_useAdaptedLuminance ? m_luminance->AdaptedTexture() : m_luminance->MeasuredTexture();
        m_frame.luminanceEncoding = m_luminance->Encoding();
    }
    for (size_t i = 0; i < kLevelCount; ++i) {
        m_frame.colourLevels[i] = m_colourLevels[i].Get();
        // Depth levels are acquired whenever an effect asks for them but filled only from a copied
        // depth, so without one the effects get null rather than targets with leftover contents.
        m_frame.depthMinLevels[i] = m_effectDepth != nullptr ? m_depthMinLevels[i].Get() : nullptr;
        m_frame.depthMaxLevels[i] = m_effectDepth != nullptr ? m_depthMaxLevels[i].Get() : nullptr;
    }
    m_frame.useAdaptedLuminance = m_useAdaptedLuminance;
    m_frame.timeStep = timeStep;
    m_frame.targets = &m_targets;
    m_frame.copier = m_copier;
    m_frame.gaussianBlur = &m_gaussian;
    m_frame.kawaseBlur = &m_kawase;
    m_frame.dualFilteringBlur = &m_dualFiltering;
    m_frame.viewTransforms = view != nullptr ? &m_view : nullptr;

    const std::vector<EffectOutput> outputs = PlanEffectOutputs(active.size());
    bool haveRun = false;
    // With three effects, the first reads firstInput and writes the destination target, the second
    // reads that and writes the source target, and the third reads that and writes the caller's
    // frame buffer.
    for (size_t i = 0; i < active.size(); ++i) {
        PostProcessRunArgs args;
        args.context = &context;
        args.source = haveRun ? m_sourceTarget->GetColourTextures()[0] : firstInput;
        args.quadVertices = &m_quadVertices;
        args.depth = m_effectDepth;
        args.frame = &m_frame;
        if (outputs[i] == EffectOutput::Caller) {
            args.target = destination;
            args.viewport = viewport;
        } else {
            args.target = m_destinationTarget.Get();
            GpuTexture* colour = m_destinationTarget->GetColourTextures()[0];
            // Steps in between cover their whole target; the caller's viewport applies only to the
            // last effect.
            args.viewport = ViewportRect {0, 0, int32_t(colour->Desc().width), int32_t(colour->Desc().height), 0.0f, 1.0f};
        }
        active[i]->Run(args);
        // The consumed source target's colour is not read again, but the depth it may hold is:
        // the target that carries the effects' depth drops its colour only.
        if (m_effectDepth != nullptr && m_sourceTarget->GetDepthTexture() == m_effectDepth) {
            for (GpuTexture* colour : m_sourceTarget->GetColourTextures())
                colour->Invalidate();
        } else {
            m_sourceTarget->Invalidate();
        }
        // After the swap m_sourceTarget holds what was just drawn, ready as the next input. The
        // last effect wrote to neither target, so nothing is swapped.
        if (outputs[i] != EffectOutput::Caller)
            std::swap(m_sourceTarget, m_destinationTarget);
        haveRun = true;
    }

    // The frame holds bare pointers to the levels, so it is emptied before they return to the set,
    // where others may acquire them.
    m_frame = PostProcessFrame {};
    ReleaseTargets();
    m_effectDepth = nullptr;
}

// Also runs when some or all of the pointers are empty: after a failed acquire, for levels nobody
// asked for, and from the destructor between runs.
void PostProcessChain::ReleaseTargets()
{
    for (RenderTargetPtr& level : m_colourLevels)
        m_targets.Release(level);
    for (RenderTargetPtr& level : m_depthMinLevels)
        m_targets.Release(level);
    for (RenderTargetPtr& level : m_depthMaxLevels)
        m_targets.Release(level);
    m_targets.Release(m_sourceTarget);
    m_targets.Release(m_destinationTarget);
}

// The luminance stage and the effects give up their GL objects but stay in the chain, because
// RestoreDeviceResources goes through the same ones to build them again. The resolve frame buffer
// comes back by itself on the next use.
void PostProcessChain::ReleaseGLObjects()
{
    if (m_luminance)
        m_luminance->Release();
    m_gaussian.ReleasePrograms();
    m_kawase.ReleasePrograms();
    m_dualFiltering.ReleasePrograms();
    m_depthDownsampler.ReleasePrograms();
    for (const SharedPtr<PostProcessEffect>& effect : m_effects)
        effect->ReleaseResources();
    ReleaseTargets();
    m_resolve.Reset();
}

}
