#pragma once

#include "core/SharedPtr.h"
#include "gl/DrawStateRecords.h"
#include "gl/RenderTargetSet.h"
#include "renderer/RendererMember.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class FrameBuffer;
class GpuBuffer;
class GpuTexture;
class PostProcessEffect;
class RenderContext;

// Where each active effect of one run draws: the ping-pong order of the chain. Every effect but
// the last writes into one of the two chain targets, alternately the destination target and the
// source target; the last writes the caller's frame buffer.
enum class EffectOutput : uint8_t { DestinationTarget, SourceTarget, Caller };
[[nodiscard]] std::vector<EffectOutput> PlanEffectOutputs(size_t activeCount);

// Turns a view's scene colour (and depth) into its final picture: prepares the inputs the active
// effects ask for once, runs the effects in priority order ping-ponging between two pooled
// targets, and writes the last one straight into the caller's frame buffer. Targets come from
// the renderer's render-target set at the start of a run and go back at its end, so the chain
// holds none between runs. Main thread only.
class PostProcessChain final : public RendererMember {
public:
    // `targets` is the renderer's set and `quadVertices` its full-screen quad (position xyz,
    // texture coordinate uv); both outlive the chain.
    PostProcessChain(RenderTargetSet& targets, GpuBuffer& quadVertices);
    ~PostProcessChain() override;

    // Adds an effect once; the list stays sorted by descending priority, equal priorities in the
    // order they were added.
    void AddEffect(const SharedPtr<PostProcessEffect>& effect);
    [[nodiscard]] const std::vector<SharedPtr<PostProcessEffect>>& Effects() const { return m_effects; }

    // The inputs the active effects need, widened by what producing them takes.
    [[nodiscard]] uint32_t PreparedInputs() const;

    // Draws `sourceColour` through the active effects into `destination` (null: the default
    // frame buffer) within `viewport`. `sourceDepth` may be null.
    void Run(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour, GpuTexture* sourceDepth,
             const ViewportRect& viewport);

    // Hands back every target still held and drops the resolve frame buffer.
    void ReleaseGLObjects();
    void ReleaseDeviceResources() override { ReleaseGLObjects(); }

    // Six tone parameters the view's settings write: 0..4 for the tone mapping, 5 the exposure
    // speed; and whether the tone mapping reads the adapted luminance.
    [[nodiscard]] std::array<float, 6>& ToneParameters() { return m_toneParameters; }
    [[nodiscard]] bool& UseAdaptedLuminance() { return m_useAdaptedLuminance; }

    // While a run is in progress: the depth handed to the effects (null when none was copied).
    [[nodiscard]] GpuTexture* EffectDepth() const { return m_effectDepth; }

private:
    void PlainCopy(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour);
    [[nodiscard]] bool EnsureResolveFrameBuffer();
    // Makes the resolve frame buffer over the source's colour (and depth).
    [[nodiscard]] bool AttachToResolve(GpuTexture* colour, GpuTexture* depth);
    void ReleaseTargets();

    RenderTargetSet& m_targets;
    GpuBuffer& m_quadVertices;
    std::vector<SharedPtr<PostProcessEffect>> m_effects;
    // Only ever holds attached foreign textures.
    SharedPtr<FrameBuffer> m_resolve;
    RenderTargetPtr m_sourceTarget;
    RenderTargetPtr m_destinationTarget;
    GpuTexture* m_effectDepth = nullptr;
    std::array<float, 6> m_toneParameters {0.0f, 5.25f, 2.75f, 0.0f, 5.0f, 0.5f};
    bool m_useAdaptedLuminance = true;
};

}
