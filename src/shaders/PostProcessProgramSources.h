#pragma once

#include <cstdint>
#include <string>

namespace hvn {

struct DeviceCapabilities;

// The complete source texts of the post-processing programs: each program is the pair of the
// full-screen vertex source and one fragment source, and the source-program cache keys programs
// by that pair, so building the same program twice yields one program. Program-building thread
// (the fragment texts read the include resolver).

// The header for the vertex stage and the pass-through full-screen vertex shader (aPos, aTexCoord
// in; vTexCoord out).
[[nodiscard]] std::string FullScreenVertexSource(const DeviceCapabilities& capabilities);

enum class PostProcessProgram : uint8_t {
    GaussianBlur,
    GaussianBlurArray,
    KawaseBlur,
    DualFilteringDown,
    DualFilteringUp,
    DepthDownsampleMin,
    DepthDownsampleMax,
    OutlineAndShadow,
    Equirectangular,
    DepthOfField,
    DepthOfFieldFocus,
    DepthOfFieldFilter,
    DepthOfFieldBlurNear,
    DepthOfFieldBlurFar,
};
inline constexpr int kPostProcessProgramCount = 14;

// The fragment header of the device followed by `body`.
[[nodiscard]] std::string FragmentWithHeader(const DeviceCapabilities& capabilities, const std::string& body);

// The define lines written before the library file of a program ("" for none).
[[nodiscard]] const char* PostProcessProgramDefines(PostProcessProgram program);
// The fragment header, the define lines and the expanded library file.
[[nodiscard]] std::string PostProcessFragmentSource(PostProcessProgram program, const DeviceCapabilities& capabilities);

// The number of colour-remap tables in use: 3 when the third id is a texture, else 2 when the
// second is, else 1.
[[nodiscard]] int32_t ColourRemapCount(int32_t firstId, int32_t secondId, int32_t thirdId);

// The switches of the tone-mapping composite program.
struct ToneMapBloomSwitches {
    int32_t toneMapOperator = 0;
    bool toneMapping = true;
    bool bloom = true;
    bool srgbOutput = true;
    bool colourCorrection = false;
    int32_t remapCount = 1;
    bool volumeTextures = false;
    int32_t luminanceEncoding = 0;

    bool operator==(const ToneMapBloomSwitches&) const = default;
};

// The cache key of a composite variant: starting from 0, for each value v in turn key ^= v +
// 0x9E3779B9 + (key << 6) + (key >> 2), over bloom, tone mapping, sRGB output, the operator,
// colour correction, the remap count and volume tables, then the luminance storage (which
// changes the text too). Different switches may share a key; holders compare the switches.
[[nodiscard]] uint64_t ColourCorrectionVariantKey(const ToneMapBloomSwitches& switches);

namespace ToneMapBloomSource {
// The composite's fragment text without the header: operator text, luminance decoding, the
// switch defines and "ToneMapBloom.fs".
[[nodiscard]] std::string Build(const ToneMapBloomSwitches& switches);
}

// The anti-aliasing fragment text without the header for a quality type (0, 1, 2, other: presets
// 10, 15, 25, 39), fitted to the device's GLSL version and gather support.
[[nodiscard]] std::string FxaaFragmentText(const DeviceCapabilities& capabilities, int32_t qualityType);
// The header followed by FxaaFragmentText.
[[nodiscard]] std::string FxaaFragmentSource(const DeviceCapabilities& capabilities, int32_t qualityType);
// Whether the device can run the anti-aliasing program at all.
[[nodiscard]] bool FxaaSupported(const DeviceCapabilities& capabilities);

}
