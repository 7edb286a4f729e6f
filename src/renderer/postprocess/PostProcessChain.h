#pragma once

#include "core/CameraMatrices.h"
#include "core/SharedPtr.h"
#include "core/SmoothedFloat.h"
#include "gl/DrawStateRecords.h"
#include "gl/RenderTargetSet.h"
#include "renderer/RendererMember.h"
#include "shaders/BlurFilters.h"
#include "shaders/PostProcessFrame.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class AverageLuminance;
class FrameBuffer;
class GpuBuffer;
class GpuTexture;
class PostProcessEffect;
class RenderContext;
class TextureCopier;

// Where each active effect of one run draws: the ping-pong order of the chain. Every effect but
// the last writes into one of the two chain targets, alternately the destination target and the
// source target; the last writes the caller's frame buffer.
enum class EffectOutput : uint8_t { DestinationTarget, SourceTarget, Caller };
[[nodiscard]] std::vector<EffectOutput> PlanEffectOutputs(size_t activeCount);

// The colour values a view's post-processing settings give the chain: twelve vectors and a flag,
// kept as they were given until the next settings are applied.
struct PostProcessColourValues {
    std::array<std::array<float, 4>, 12> vectors {};
    uint8_t flag = 0;

    bool operator==(const PostProcessColourValues&) const = default;
};

// Turns a view's scene colour (and depth) into its final picture: prepares the inputs the active
// effects ask for once (a copy of colour and depth, two half-size colour levels, two levels of
// nearest and farthest depth), runs the effects in priority order ping-ponging between two pooled
// targets, and writes the last one straight into the caller's frame buffer. Targets come from
// the renderer's render-target set at the start of a run and go back at its end, so the chain
// holds none between runs. Owns the blur holders and the depth down-sampler. Main thread only.
class PostProcessChain final : public RendererMember {
public:
    static constexpr size_t kLevelCount = 2;

    // `targets` is the renderer's set and `quadVertices` its full-screen quad (position xyz,
    // texture coordinate uv); `copier` the renderer's texture copier (null: the chain makes its
    // own). All outlive the chain.
    PostProcessChain(RenderTargetSet& targets, GpuBuffer& quadVertices, TextureCopier* copier = nullptr);
    ~PostProcessChain() override;

    // Adds an effect once; the list stays sorted by descending priority, equal priorities in the
    // order they were added.
    void AddEffect(const SharedPtr<PostProcessEffect>& effect);
    // Takes an effect out of the list (one that is not listed changes nothing).
    void RemoveEffect(const PostProcessEffect* effect);
    [[nodiscard]] const std::vector<SharedPtr<PostProcessEffect>>& Effects() const { return m_effects; }

    // Builds the blur holders' programs, and the depth down-sampler's when the device has depth
    // textures; false when one of them failed.
    bool BuildPrograms();

    // Makes the average-luminance stage and initialises it; without success the chain has none
    // (and skips the measurement). `forcedFormat` (not 0) fixes its target format.
    bool InitLuminance(uint32_t forcedFormat = 0);
    [[nodiscard]] AverageLuminance* Luminance() const { return m_luminance.get(); }

    // The inputs the active effects need, widened by what producing them takes.
    [[nodiscard]] uint32_t PreparedInputs() const;

    // Draws `sourceColour` through the active effects into `destination` (null: the default
    // frame buffer) within `viewport`. `sourceDepth` may be null; `timeStep` is the last frame's
    // duration in seconds; `view` (may be null) is copied for the effects.
    void Run(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour, GpuTexture* sourceDepth,
             const ViewportRect& viewport, float timeStep = 0.0f, const CameraMatrices* view = nullptr);

    // Hands back every target still held and drops the resolve frame buffer and every program
    // of the holders and effects.
    void ReleaseGLObjects();
    void ReleaseDeviceResources() override { ReleaseGLObjects(); }
    // Initialises the luminance stage again and builds the holders' programs and each effect's.
    void RestoreDeviceResources() override;

    // Six tone parameters the view's settings write, timed on the frame clock's milliseconds:
    // 0..4 for the tone mapping, 5 the exposure speed; and whether the tone mapping reads the
    // adapted luminance.
    [[nodiscard]] std::array<SmoothedFloat, 6>& ToneParameters() { return m_toneParameters; }
    // The tone parameters a chain starts with, each at its target from the start.
    [[nodiscard]] static std::array<SmoothedFloat, 6> DefaultToneParameters();
    [[nodiscard]] std::array<float, 6> ToneParameterValues(uint64_t nowMilliseconds) const;
    [[nodiscard]] bool& UseAdaptedLuminance() { return m_useAdaptedLuminance; }

    void SetColourValues(const PostProcessColourValues& values) { m_colourValues = values; }
    [[nodiscard]] const PostProcessColourValues& ColourValues() const { return m_colourValues; }
    // The first effect of the kind, or null.
    [[nodiscard]] PostProcessEffect* FindEffect(uint32_t kind) const;

    [[nodiscard]] GaussianBlur& Gaussian() { return m_gaussian; }
    [[nodiscard]] KawaseBlur& Kawase() { return m_kawase; }
    [[nodiscard]] DualFilteringBlur& DualFiltering() { return m_dualFiltering; }
    [[nodiscard]] DepthDownsampler& DepthLevels() { return m_depthDownsampler; }
    [[nodiscard]] TextureCopier& Copier() { return *m_copier; }

    // While a run is in progress: the depth handed to the effects (null when none was copied)
    // and what the chain prepared.
    [[nodiscard]] GpuTexture* EffectDepth() const { return m_effectDepth; }
    [[nodiscard]] const PostProcessFrame& Frame() const { return m_frame; }

private:
    void PlainCopy(RenderContext& context, FrameBuffer* destination, GpuTexture* sourceColour);
    [[nodiscard]] bool EnsureResolveFrameBuffer();
    // Makes the resolve frame buffer over the source's colour (and depth).
    [[nodiscard]] bool AttachToResolve(GpuTexture* colour, GpuTexture* depth);
    void AcquireLevels(uint32_t inputs, const GpuTexture& sourceColour);
    void DrawColourLevels(RenderContext& context, GpuTexture& firstInput);
    void ReleaseTargets();

    RenderTargetSet& m_targets;
    GpuBuffer& m_quadVertices;
    std::unique_ptr<TextureCopier> m_ownCopier;
    TextureCopier* m_copier;
    GaussianBlur m_gaussian;
    KawaseBlur m_kawase;
    DualFilteringBlur m_dualFiltering;
    DepthDownsampler m_depthDownsampler;
    std::unique_ptr<AverageLuminance> m_luminance;
    std::vector<SharedPtr<PostProcessEffect>> m_effects;
    // Only ever holds attached foreign textures.
    SharedPtr<FrameBuffer> m_resolve;
    RenderTargetPtr m_sourceTarget;
    RenderTargetPtr m_destinationTarget;
    std::array<RenderTargetPtr, kLevelCount> m_colourLevels;
    std::array<RenderTargetPtr, kLevelCount> m_depthMinLevels;
    std::array<RenderTargetPtr, kLevelCount> m_depthMaxLevels;
    GpuTexture* m_effectDepth = nullptr;
    std::array<SmoothedFloat, 6> m_toneParameters;
    bool m_useAdaptedLuminance = true;
    CameraMatrices m_view {};
    PostProcessFrame m_frame;
    PostProcessColourValues m_colourValues;
};

}
