#pragma once

#include <string>

namespace hvn {

struct DeviceCapabilities;

// Generated shadow-filtering GLSL. The form of each tap depends on texel-offset support, the GPU
// vendor and depth-compare support, so the library is written per device instead of stored.
// Every function answers new text; any thread (the point-light, indices and sunlight libraries
// also read the include resolver, which belongs to the program-building thread).

// One depth tap at integer texel offset (x, y).
[[nodiscard]] std::string MakeShadowDepthTap(const DeviceCapabilities& capabilities, int x, int y);
// One depth tap at offset (x + fx, y + fy).
[[nodiscard]] std::string MakeShadowDepthTapFractional(const DeviceCapabilities& capabilities, int x, int y,
                                                       float fx, float fy);
// One translucency tap at offset (x + fx, y + fy).
[[nodiscard]] std::string MakeShadowTranslucencyTap(int x, int y, float fx, float fy);

[[nodiscard]] std::string MakeShadowMapFilteringLibrary(const DeviceCapabilities& capabilities);
[[nodiscard]] std::string MakePointLightShadowLibrary(const DeviceCapabilities& capabilities);
[[nodiscard]] std::string MakePointLightIndicesLibrary(const DeviceCapabilities& capabilities);
[[nodiscard]] std::string MakeSunlightShadowLibrary(const DeviceCapabilities& capabilities);
[[nodiscard]] std::string MakePointLightShadowUniforms(const DeviceCapabilities& capabilities);
[[nodiscard]] std::string MakeSunlightShadowUniforms(const DeviceCapabilities& capabilities);
[[nodiscard]] std::string MakeShadowCascadeIndexFunctions();

// Fixed sizes written into the generated text.
inline constexpr int kMaxShadowCastingPointLights = 4;
inline constexpr int kMaxAtlasCascades = 4;
inline constexpr int kCubeFaces = 6;

}
