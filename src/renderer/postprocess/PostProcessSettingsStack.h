#pragma once

#include "renderer/postprocess/PostProcessChain.h"
#include "shaders/ToneMapBloomEffect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class TextureManager;

// The outline-and-shadow values of a look (effect kind 3).
struct OutlineSettings {
    uint8_t enabled = 0;
    int32_t ringCount = 0;
    int32_t ringWidth = 1;
    // 0xAARRGGBB, 0 for no shadow.
    uint32_t shadowColour = 0;
};

// The depth-of-field values of a look (effect kind 6).
struct DepthOfFieldSettings {
    uint8_t enabled = 0;
    bool nearBlur = false;
    bool farBlur = true;
    float focalPoint = 5500.0f;
    float nearStart = 2500.0f;
    float nearRange = 1000.0f;
    float farStart = 9800.0f;
    float farRange = 9000.0f;
    bool bokeh = false;
    // (threshold low, threshold high, near scale, far scale).
    std::array<float, 4> bokehParams {0.25f, 0.6f, 1.0f, 1.0f};
    // The levels the blurs and the depth read (0 full resolution, n the chain's level n - 1),
    // the halving of the near and far levels, the focus maps' size shift and the Kawase kernels
    // of the far blur, the near blur and the focus softening.
    int32_t nearLevel = 1;
    int32_t farLevel = 1;
    int32_t depthLevel = 0;
    int32_t focusShift = 3;
    bool halfResolution = true;
    int32_t farKernel = 0;
    int32_t nearKernel = 3;
    int32_t focusKernel = 2;
};

// Three colour-remap layers: a texture id and a weight each, (-1, 0.0) for an empty layer.
struct ColourRemapLayerSet {
    std::array<int32_t, 3> ids {-1, -1, -1};
    std::array<float, 3> weights {};

    bool operator==(const ColourRemapLayerSet&) const = default;
    // Whether every layer is empty, as in the default set.
    [[nodiscard]] bool IsDefault() const { return *this == ColourRemapLayerSet {}; }
};

// The colour-remap layers of a look and their transition: from `from` to `target` between
// `startMs` and `endMs` (frame clock), with whether each end is the default (empty) set.
struct ColourRemapLayers {
    ColourRemapLayerSet current;
    ColourRemapLayerSet from;
    ColourRemapLayerSet target;
    uint64_t startMs = 0;
    uint64_t endMs = 0;
    bool fromIsDefault = true;
    bool targetIsDefault = true;
};

// The look of one view: the chain's colour values and what its effects are set to. The tone
// mapping's own record carries the colour-correction switches: its sRGB output, colour
// correction, volume tables, remap texture ids (-1 none) and operator (the correction mode).
struct PostProcessSettings {
    // Set for a look drawn as it is; a view whose top record has it clear runs the chain with
    // the output conversion, colour correction, bloom, tone mapping, anti-aliasing, cube-map
    // unwrap and depth of field switched off.
    uint8_t rendererFlag = 0;
    // The chain's six tone parameters (PostProcessChain::ToneParameters) and whether the tone
    // mapping reads the adapted luminance.
    std::array<SmoothedFloat, 6> toneParameters = PostProcessChain::DefaultToneParameters();
    bool useAdaptedLuminance = true;
    PostProcessColourValues colourValues;
    ToneMapBloomSettings toneMap;
    bool bloomEnabled = false;
    bool toneMappingEnabled = false;
    // Anti-aliasing (kind 2): on when not 0, and its quality type.
    int32_t fxaaValue = 0;
    int32_t fxaaSetting = 1;
    OutlineSettings outline;
    // The switch of the cube-map unwrap (kind 4).
    uint8_t effect4Value = 0;
    DepthOfFieldSettings depthOfField;
    // What the zone's environment brings besides the tone values and the flag: its render mode,
    // the switch that follows its tone values, three further smoothed values and the
    // colour-remap layers.
    int32_t rendererMode = 3;
    uint8_t rendererSwitch = 1;
    std::array<SmoothedFloat, 3> furtherValues {};
    ColourRemapLayers remapLayers;
};

// The renderer's stack of looks: whoever renders a view with its own look pushes its settings,
// draws and pops them, and the chain always runs with the top record applied. Applying copies the
// colour values into the chain and the record's values into the effects of kinds 1, 2, 3, 4 and
// 6 that the chain holds (a kind it lacks is skipped), builds the tone mapping's composite for
// the record on a miss, and fetches its colour-remap tables through the texture manager (the
// tone mapping reads the identity table while one loads). Main thread only.
class PostProcessSettingsStack {
public:
    // The remap tables are sprite textures read uncompressed.
    static constexpr uint32_t kRemapTextureFlags = 0x20;

    // Neither is owned; `textures` may be null (no remap table is loaded).
    PostProcessSettingsStack(PostProcessChain& chain, TextureManager* textures);

    // Keeps a copy on top and applies it.
    void Push(const PostProcessSettings& settings);
    // Replaces the top record (the current look) and applies it; nothing without a record.
    void ReplaceTop(const PostProcessSettings& settings);
    // With two or more records, drops the top one and applies the one below; the bottom record
    // is never popped, so the first look pushed stays as the base.
    void Pop();
    // Applies one record to the chain and its effects.
    void Apply(const PostProcessSettings& settings);
    // Drops every record and keeps `base` as the only one, without applying it: the effects keep
    // their own starting values until a look is applied.
    void Reset(const PostProcessSettings& base);
    // The manager the remap tables are loaded through (null: none are loaded).
    void SetTextureManager(TextureManager* textures) { m_textures = textures; }
    [[nodiscard]] TextureManager* Textures() const { return m_textures; }

    [[nodiscard]] size_t Size() const { return m_records.size(); }
    [[nodiscard]] const PostProcessSettings& Top() const { return m_records.back(); }

private:
    PostProcessChain& m_chain;
    TextureManager* m_textures;
    std::vector<PostProcessSettings> m_records;
};

} // namespace hvn
