#include "renderer/postprocess/PostProcessChain.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/TextureDesc.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessInputs.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kTexture2D = 0x0DE1;
constexpr uint32_t kColourBit = 0x4000;
constexpr uint32_t kDepthBit = 0x0100;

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

std::vector<EffectOutput> PlanEffectOutputs(size_t activeCount)
{
    std::vector<EffectOutput> outputs;
    for (size_t i = 0; i + 1 < activeCount; ++i)
        outputs.push_back(i % 2 == 0 ? EffectOutput::DestinationTarget : EffectOutput::SourceTarget);
    if (activeCount > 0)
        outputs.push_back(EffectOutput::Caller);
    return outputs;
}

PostProcessChain::PostProcessChain(RenderTargetSet& targets, GpuBuffer& quadVertices)
    : m_targets(targets)
    , m_quadVertices(quadVertices)
{
}

PostProcessChain::~PostProcessChain()
{
    ReleaseTargets();
}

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
        return held->ChainValue() < effect->ChainValue();
    });
    m_effects.insert(position, effect);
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
    m_resolve->DestroyGLObjects();
    GpuTexture* const colours[1] = {colour};
    return depth != nullptr ? m_resolve->CreateFromTexturesWithDepth(colours, 1, 0, 0, 0, depth)
                            : m_resolve->CreateFromTextures(colours, 1, 0, 0, 0, 0, 0);
}

void PostProcessChain::PlainCopy(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour)
{
    if (!AttachToResolve(sourceColour, nullptr))
        return;
    context.SetFrameBuffer(m_resolve.Get());
    context.BlitFrameBuffer(destination, kColourBit);
    m_resolve->Invalidate();
    context.SetFrameBuffer(nullptr);
}

void PostProcessChain::Run(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour, GpuTexture* sourceDepth,
                           const ViewportRect& viewport)
{
    if (sourceColour == nullptr)
        return;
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
    if (needsDepth && sourceDepth != nullptr) {
        depthDesc.width = sourceDepth->Desc().width;
        depthDesc.height = sourceDepth->Desc().height;
        depthDesc.format = sourceDepth->Desc().format;
        depthDesc.mipLevels = 1;
    }
    m_sourceTarget = m_targets.Acquire("PostProcessEffectSrcRT", kTexture2D, colourDesc, 1, depthDesc);
    m_destinationTarget = m_targets.Acquire("PostProcessEffectDstRT", kTexture2D, colourDesc, 1, TextureDesc {});
    if (!m_sourceTarget || !m_destinationTarget || !EnsureResolveFrameBuffer()) {
        ReleaseTargets();
        PlainCopy(context, destination, sourceColour);
        return;
    }

    // The effects read a copy of the source when they need its depth, when it is multisampled
    // and when it is the destination's own attachment: one draw must never sample the texture
    // it writes.
    const bool multisampled = sourceColour->Desc().samples > 1;
    bool sourceIsDestination = false;
    if (destination != nullptr) {
        for (GpuTexture* attached : destination->GetColourTextures())
            sourceIsDestination = sourceIsDestination || attached == sourceColour;
    }
    const bool copied = needsDepth || multisampled || sourceIsDestination;
    m_effectDepth = nullptr;
    if (copied) {
        const bool copyDepth = needsDepth && sourceDepth != nullptr;
        if (AttachToResolve(sourceColour, copyDepth ? sourceDepth : nullptr)) {
            context.SetFrameBuffer(m_resolve.Get());
            context.BlitFrameBuffer(m_sourceTarget.Get(), copyDepth ? kColourBit | kDepthBit : kColourBit);
            context.SetFrameBuffer(nullptr);
            if (copyDepth)
                m_effectDepth = m_sourceTarget->GetDepthTexture();
        }
    }

    const std::vector<EffectOutput> outputs = PlanEffectOutputs(active.size());
    bool haveRun = false;
    for (size_t i = 0; i < active.size(); ++i) {
        PostProcessRunArgs args;
        args.context = &context;
        args.source = haveRun || copied ? m_sourceTarget->GetColourTextures()[0] : sourceColour;
        args.quadVertices = &m_quadVertices;
        if (outputs[i] == EffectOutput::Caller) {
            args.target = destination;
            args.viewport = viewport;
        } else {
            args.target = m_destinationTarget.Get();
            GpuTexture* colour = m_destinationTarget->GetColourTextures()[0];
            args.viewport = ViewportRect {0, 0, int32_t(colour->Desc().width), int32_t(colour->Desc().height), 0.0f, 1.0f};
        }
        active[i]->Run(args);
        // The consumed source target is not read again, but the depth it holds is: the target
        // that carries the effects' depth keeps its contents.
        if (m_effectDepth == nullptr || m_sourceTarget->GetDepthTexture() != m_effectDepth)
            m_sourceTarget->Invalidate();
        if (outputs[i] != EffectOutput::Caller)
            std::swap(m_sourceTarget, m_destinationTarget);
        haveRun = true;
    }

    ReleaseTargets();
    m_effectDepth = nullptr;
}

void PostProcessChain::ReleaseTargets()
{
    m_targets.Release(m_sourceTarget);
    m_targets.Release(m_destinationTarget);
}

void PostProcessChain::ReleaseGLObjects()
{
    ReleaseTargets();
    m_resolve.Reset();
}

}
