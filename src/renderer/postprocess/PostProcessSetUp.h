#pragma once

#include "core/SharedPtr.h"
#include "gl/GpuBuffer.h"
#include "renderer/RendererMember.h"
#include "renderer/postprocess/PostProcessChain.h"
#include "renderer/postprocess/PostProcessSettingsStack.h"

#include <array>
#include <cstdint>

namespace hvn {

class DepthOfFieldEffect;
class EquirectangularFromCubemapEffect;
class FxaaEffect;
class OutlineAndShadowEffect;
class PostProcessEffect;
class ToneMapBloomEffect;
struct DeviceCapabilities;

// The renderer's five post-processing effects, in the order they are made and chained. The
// chain holds them too; this member keeps them for the renderer. Main thread only.
struct PostProcessEffectSet final : public RendererMember {
    static constexpr size_t kCount = 5;

    PostProcessEffectSet();
    ~PostProcessEffectSet() override;

    // Tone map, anti-aliasing, outline and shadow, cube-map unwrap, depth of field.
    [[nodiscard]] std::array<SharedPtr<PostProcessEffect>, kCount> InOrder() const;

    SharedPtr<ToneMapBloomEffect> toneMap;
    SharedPtr<FxaaEffect> fxaa;
    SharedPtr<OutlineAndShadowEffect> outline;
    SharedPtr<EquirectangularFromCubemapEffect> cubeMap;
    SharedPtr<DepthOfFieldEffect> depthOfField;
};

// The tone mapping's own places in the device orders: first on loss it drops its targets and
// cached bright-pass state; last on restore it builds its identity colour table again, as a
// volume or a strip after its settings.
class ToneMapLookup final : public RendererMember {
public:
    explicit ToneMapLookup(SharedPtr<ToneMapBloomEffect> effect);
    ~ToneMapLookup() override;

    void ReleaseDeviceResources() override;
    void RestoreDeviceResources() override;

    [[nodiscard]] ToneMapBloomEffect* Effect() const { return m_effect.Get(); }

private:
    SharedPtr<ToneMapBloomEffect> m_effect;
};

// Whether bloom can be drawn: it needs the luminance measurement and a float colour target, the
// first of the three the device renders to.
[[nodiscard]] bool BloomSupported(const DeviceCapabilities& capabilities, bool haveLuminance);

// The look every view starts from: the tone parameters (0.01, 1.5, 0.55, 0, 3, 0.5) at once,
// the adapted luminance, the tone mapping's filters and switches with volume remap tables where
// the device has 3D textures, bloom where there is a luminance measurement and a float colour
// target, tone mapping (operator 3) where there is a luminance measurement, and every other
// effect off at its starting values.
[[nodiscard]] PostProcessSettings DefaultPostProcessSettings(const DeviceCapabilities& capabilities, bool haveLuminance);

// The renderer's side of post-processing: the full-screen quad the chain and its effects draw
// with, the chain itself and the stack of looks. Made by the renderer's post-processing set-up;
// the process-wide source-program cache is made with the first stage when none exists and goes
// with the last stage (a renderer replacing another shares it).
// Main thread only.
class PostProcessStage final : public RendererMember {
public:
    // `targets` is the renderer's render-target set, which outlives the stage.
    // `luminanceFormat` (not 0) fixes the format of the luminance measurement's targets.
    explicit PostProcessStage(RenderTargetSet& targets, uint32_t luminanceFormat = 0);
    ~PostProcessStage() override;
    PostProcessStage(const PostProcessStage&) = delete;
    PostProcessStage& operator=(const PostProcessStage&) = delete;

    // Makes the quad, the luminance measurement (the chain has none when it cannot be made) and
    // the chain's programs, then the five effects of `made` in chain order, each built with its
    // starting values and programs (only the tone mapping switched on), takes the effects of
    // `previous` (may be null) out of the chain, chains the new ones and leaves the default look
    // as the stack's only record. True when the quad and every program were made; what failed
    // is still created and chained.
    [[nodiscard]] bool SetUp(PostProcessEffectSet& made, const PostProcessEffectSet* previous,
                             const DeviceCapabilities& capabilities);

    // Loss: the chain lets go of its programs, targets and luminance stage, then the quad goes.
    void ReleaseDeviceResources() override;
    // Restore: the quad, then the luminance stage, the chain's programs and each chained
    // effect's programs.
    void RestoreDeviceResources() override;

    [[nodiscard]] PostProcessChain& Chain() { return *m_chain; }
    [[nodiscard]] PostProcessSettingsStack& Settings() { return *m_settings; }
    [[nodiscard]] const GpuBuffer& Quad() const { return m_quad; }

private:
    bool CreateQuad();

    RenderTargetSet& m_targets;
    // Counted among the users of a cache that a stage made.
    bool m_sharesProgramCache = false;
    uint32_t m_luminanceFormat;
    GpuBuffer m_quad;
    std::unique_ptr<PostProcessChain> m_chain;
    std::unique_ptr<PostProcessSettingsStack> m_settings;
};

} // namespace hvn
