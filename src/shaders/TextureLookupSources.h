#pragma once

#include <string>

namespace hvn {

struct DeviceCapabilities;

// How atlas coordinates outside a tile are folded back into it. Values other than these read as
// Clamp.
enum class TextureLookupMode : int {
    Clamp = 0,
    Repeat = 1,
    // Clamp, repeat or mirrored repeat per axis from the wrap bits of the vSamplerWrap varying.
    Dynamic = 2,
};

// The texture-atlas lookup library with the defines that fit the device and the mode. Program-
// building thread (reads the include resolver).
[[nodiscard]] std::string MakeTextureAtlasLookupSource(const DeviceCapabilities& capabilities, TextureLookupMode mode);

// textureCubeSRGB / textureCubeLodSRGB. With texelsAreLinear the hardware already decodes sRGB
// cube maps; otherwise the functions convert. Program-building thread.
[[nodiscard]] std::string MakeTextureCubeSrgbFunctions(bool texelsAreLinear);

}
