#pragma once

#include <cstdint>
#include <string>

namespace hvn {

struct DeviceCapabilities;

// The source texts of the volumetric scattering programs. Each program is the full-screen vertex
// source with one of these fragment sources; the source-program cache keys programs by the pair,
// so equal inputs give the same program. Program-building thread (the texts read the include
// resolver).

// The ray-march fragment: the shadow-quality feature (1 medium, 2 high, 3 ultra, anything else
// low) and MSAA when multisampled, the mandatory fragments, the scattering-only switch, the sun's
// view transform, the sunlight-shadow declarations, the "Sunlight" block, the dither size and
// its inverse (six significant digits), then the expanded scattering body. `ditherSize` must be
// positive.
[[nodiscard]] std::string VolumetricRayMarchFragmentSource(const DeviceCapabilities& capabilities,
                                                           int32_t shadowQuality, bool multisampled,
                                                           int32_t ditherSize, bool scatteringOnly);

// The three other fragments: the half-resolution depth down-sample, the depth-aware blur and the
// depth-aware composite, each with MSAA when the depth it reads is multisampled and without the
// mandatory fragments (their files declare what they read).
enum class VolumetricProgram : uint8_t { DepthDownsample, BilateralBlur, Composite };
[[nodiscard]] std::string VolumetricFragmentSource(const DeviceCapabilities& capabilities,
                                                   VolumetricProgram program, bool multisampled);

} // namespace hvn
