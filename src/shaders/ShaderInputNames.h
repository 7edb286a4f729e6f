#pragma once

#include "gl/UniformKey.h"

#include <array>
#include <cstdint>

namespace hvn {

// A standard GLSL input name (uniform, sampler or vertex attribute) with its FNV-1 hash, computed
// when the program is built, and its type: code that sets a uniform or declares an attribute by
// one of these names passes the entry instead of hashing the name while drawing. Converts to the
// `UniformKey` that the uniform setters take. Constant; any thread.
struct ShaderInputName {
    // The usage code of every uniform and of per-vertex data that is neither position, normal,
    // texture coordinate, tangent nor colour.
    static constexpr uint32_t kUsageOther = 14;

    UniformKey key;
    // Row of the device's vertex attribute format table (uniforms use the same codes: 0 float to
    // 3 vec4, 9 integer or sampler unit, 28 mat3, 29 mat4).
    uint32_t format = 0;
    // 1 when an integer attribute is read normalised; 0 for every uniform.
    uint8_t normalised = 0;
    // Attribute usage code: 0 position, 3 normal, 5 texture coordinate, 6 tangent, 10 colour,
    // 14 other, 15 never fed.
    uint32_t usage = kUsageOther;

    constexpr operator const UniformKey&() const { return key; }
};

constexpr size_t kWellKnownUniformCount = 174;
constexpr size_t kWellKnownAttributeCount = 56;
constexpr size_t kWellKnownShaderInputCount = kWellKnownUniformCount + kWellKnownAttributeCount;
// The 3D programs' uniforms and samplers, then the attributes of their vertex formats. A name
// may occur more than once with different formats ("uZBufferParams" as vec3 and vec4); users pick
// the entry that matches their declaration.
extern const std::array<ShaderInputName, kWellKnownShaderInputCount> WellKnownShaderInputs;

// The uniform and sampler names of the post-processing programs, in table order.
enum class PostProcessName : uint8_t {
    SceneHDRTex,
    AvgLumTex,
    SourceTex,
    SourceDepthTex,
    DepthTex,
    MinBlackLum,
    MaxWhiteLum,
    MaxLum,
    ExposureKey,
    MinAutoExposure,
    MaxAutoExposure,
    ZBufferParams,
    ViewportLookupScale,
    SampleOffsets3x3,
    SampleOffsets2x2,
    SampleOffsets4x4,
    LogLumTex,
    TimeDelta,
    ExposureSpeedMul,
    PrevAdaptedLumTex,
    BrightnessThreshold,
    SampleOffsetsWeights,
    SourceTexSlice,
    SamplePixelSizeAndIteration,
    SamplePixelAndHalfPixelSizes,
    BlueShiftCoef,
    BloomScale,
    BloomTex,
    FxaaQualityRcpFrame,
    FxaaQualitySubpix,
    FxaaQualityEdgeThreshold,
    FxaaQualityEdgeThresholdMin,
    ColourRemapWeightings,
    ColourRemapTex1,
    ColourRemapTex2,
    ColourRemapTex3,
    OutlineAndShadowRcpFrame,
    OutlineAndShadowColour,
    OutlineAndShadowSwitch,
    OutlineAndShadowClampSwitch,
    CubeMap,
    DofFocalPoint,
    DofParams,
    BokehParams,
    FocusSize,
    BlurNearTex,
    BlurFarTex,
    FocusTex,
};
constexpr size_t kPostProcessNameCount = 48;
extern const std::array<ShaderInputName, kPostProcessNameCount> PostProcessNames;

[[nodiscard]] inline const ShaderInputName& PostProcessInput(PostProcessName name)
{
    return PostProcessNames[static_cast<size_t>(name)];
}

}
