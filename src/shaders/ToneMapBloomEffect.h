#pragma once

#include "gl/RenderTargetSet.h"
#include "gl/VertexLayout.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessProgramSources.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace hvn {

class GpuTexture;

// What the settings write into the tone mapping besides its two main switches.
struct ToneMapBloomSettings {
    // Every remap slot takes the identity table at each draw.
    bool identityRemaps = false;
    // 1 Kawase, 2 dual filtering, any other value Gaussian.
    int32_t bloomFilter = 1;
    int32_t kawaseKernel = 3;
    int32_t dualIterations = 1;
    bool srgbOutput = true;
    bool colourCorrection = true;
    // 16 x 16 x 16 volume remap tables rather than 256 x 16 strips.
    bool volumeTextures = false;
    // Remap texture ids (-1 none) and weights.
    std::array<int32_t, 3> remapIds {-1, -1, -1};
    std::array<float, 3> remapWeights {};
    float brightnessThreshold = 1.35f;
    float gaussianSigma = 5.0f;
    float bloomScale = 1.0f;
    // -1 the input texture, k the chain's colour level k.
    int32_t brightPassLevel = 0;
    int32_t gaussianIterations = 0;
    int32_t toneOperator = 0;
};

// Bright pass, bloom blur and tone mapping: the bright parts of a down-sampled scene are blurred
// into bloom, then the composite adds them, tone maps with the average luminance, clamps, applies
// the sRGB curve and up to three colour-remap tables. Composite programs are cached by their
// switches; "BloomBrightPassBlurRT" stays held from one run to the next. Recording thread.
class ToneMapBloomEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 1;

    // `targets` is the renderer's render-target set, which outlives the effect (null: targets
    // are only dropped, and no bloom is drawn). Made switched off like every effect; the
    // renderer's set-up switches it on.
    explicit ToneMapBloomEffect(RenderTargetSet* targets)
        : PostProcessEffect(kKind, 1)
        , m_targetSet(targets)
    {
    }
    ~ToneMapBloomEffect() override;

    void Run(const PostProcessRunArgs& args) override;
    // The composite for the current switches and the identity remap table; always true.
    bool CreatePrograms() override;
    // Gives both targets back to the set and every program back to the cache, empties the
    // variant map, forgets the bright pass's operator and resets the layout.
    void ReleaseResources() override;
    // The colour levels for the bloom; the average luminance for the tone mapping.
    [[nodiscard]] uint32_t Requirements() const override;

    void SetBloomEnabled(bool enabled) { m_bloomEnabled = enabled; }
    void SetToneMappingEnabled(bool enabled) { m_toneMappingEnabled = enabled; }
    [[nodiscard]] ToneMapBloomSettings& Settings() { return m_settings; }
    // The loaded remap table of slot 0..2 (null empties it).
    void SetRemapTexture(size_t slot, const SharedPtr<GpuTexture>& texture) { m_remapSlots.at(slot) = texture; }
    // The storage of the luminance the composite reads when no chain says it.
    void SetLuminanceEncoding(int32_t encoding) { m_luminanceEncoding = encoding; }
    [[nodiscard]] int32_t LuminanceEncoding() const { return m_luminanceEncoding; }

    // The 16 x 16 x 16 identity table, entry (r, g, b) = (17r, 17g, 17b, 255): a volume texture, or a
    // 256 x 16 strip with slice b in columns 16b to 16b + 15. Replaces the previous table.
    bool CreateIdentityRemap(bool volumeTextures);
    // The table's texels as the strip holds them (x = 16b + r, y = g), RGBA8.
    [[nodiscard]] static std::array<uint8_t, 256 * 16 * 4> IdentityRemapStrip();

    // The bright pass's fragment text (without the version header) for a tone operator and a
    // luminance storage: the operator's uniforms, the luminance decoding and the pass itself.
    [[nodiscard]] static std::string BrightPassSource(int32_t toneOperator, int32_t encoding);

    // The switches of the composite a run with these inputs draws with.
    [[nodiscard]] ToneMapBloomSwitches CompositeSwitches(bool bloomDrawn, bool haveLuminance, int32_t encoding) const;
    // The cache key of a switch set (ColourCorrectionVariantKey).
    [[nodiscard]] static uint64_t VariantKey(const ToneMapBloomSwitches& switches);
    // The cached composite for the switches, built when the key has none or holds one made for
    // other switches (empty when it cannot be built).
    SharedPtr<ShaderProgram> FindOrAddProgram(const ToneMapBloomSwitches& switches);
    // Builds (on a miss) the composite a run with the current switches draws when the chain
    // measures the average luminance (`haveLuminance`, stored as `encoding`) and the bloom is
    // drawn; without luminance neither tone mapping nor bloom is on.
    SharedPtr<ShaderProgram> PrepareComposite(bool haveLuminance, int32_t encoding);

    // A cached composite and the switches it was made for.
    struct Variant {
        ToneMapBloomSwitches switches;
        SharedPtr<ShaderProgram> program;
    };
    [[nodiscard]] const std::map<uint64_t, Variant>& Variants() const { return m_variants; }
    // How often a composite was built (or its building tried).
    [[nodiscard]] uint32_t CompositeBuilds() const { return m_compositeBuilds; }
    [[nodiscard]] bool BloomEnabled() const { return m_bloomEnabled; }
    [[nodiscard]] bool ToneMappingEnabled() const { return m_toneMappingEnabled; }
    [[nodiscard]] const SharedPtr<GpuTexture>& RemapTexture(size_t slot) const { return m_remapSlots.at(slot); }
    [[nodiscard]] const std::array<RenderTargetPtr, 2>& Targets() const { return m_targets; }
    [[nodiscard]] const SharedPtr<ShaderProgram>& BrightPassProgram() const { return m_brightPass; }
    // How often the bright-pass program was built.
    [[nodiscard]] uint32_t BrightPassBuilds() const { return m_brightPassBuilds; }
    [[nodiscard]] const SharedPtr<GpuTexture>& IdentityRemap() const { return m_identityRemap; }

protected:
    // Bright pass and bloom blur; true when the blur target holds the bloom.
    bool DrawBloom(const PostProcessRunArgs& args, GpuTexture* luminance, int32_t encoding);
    void EnsureBrightPass(int32_t encoding);
    static void PrepareState(DrawState& state, ShaderProgram& program, RenderContext& context, FrameBuffer* target,
                             const ViewportRect& viewport);

    RenderTargetSet* m_targetSet;
    // 0 "BloomBrightPassRT", 1 "BloomBrightPassBlurRT".
    std::array<RenderTargetPtr, 2> m_targets;
    std::map<uint64_t, Variant> m_variants;
    uint32_t m_compositeBuilds = 0;
    VertexLayout m_layout;
    bool m_bloomEnabled = false;
    bool m_toneMappingEnabled = false;
    ToneMapBloomSettings m_settings;
    std::array<SharedPtr<GpuTexture>, 3> m_remapSlots;
    SharedPtr<GpuTexture> m_identityRemap;
    bool m_identityIsVolume = false;
    SharedPtr<ShaderProgram> m_brightPass;
    int32_t m_brightPassOperator = -1;
    int32_t m_brightPassEncoding = -1;
    uint32_t m_brightPassBuilds = 0;
    int32_t m_luminanceEncoding = 0;
};

}
