#pragma once

#include "gl/DeviceCapabilities.h"

#include <cstdint>
#include <string_view>

namespace hvn {

class ProbeDriver;

// A GL or shading-language version pair.
struct GlVersion {
    int32_t major = 0;
    int32_t minor = 0;
};

// What the operating system says about memory, in MiB. The graphics figure is used only when GL
// gives none.
struct SystemMemoryFigures {
    int32_t totalMiB = 0;
    int32_t graphicsMiB = 0;
};

// Identifies the vendor from the GL_RENDERER and GL_VENDOR texts; the first rule that matches wins.
[[nodiscard]] GpuVendor IdentifyVendor(std::string_view renderer, std::string_view vendor);

// Reads GL_MAJOR_VERSION and GL_MINOR_VERSION; when the major is 0 (drivers older than 3.0 do not
// know the query) the numbers at the start of GL_VERSION are used.
[[nodiscard]] GlVersion ReadGlVersion(ProbeDriver& driver);

// Parses "major.minor" from a GL_VERSION text; {0, 0} when it does not start with a number.
[[nodiscard]] GlVersion ParseGlVersionText(std::string_view text);

// Parses the shading-language version: "%d.%d", else the first number after leading non-digits;
// 1.10 when neither gives two numbers or the major is 0.
[[nodiscard]] GlVersion ParseShadingLanguageVersion(std::string_view text);

// Whether the extension is listed: the indexed list from GL 3 on, else the space-separated
// GL_EXTENSIONS text (exact token match).
[[nodiscard]] bool HasGlExtension(ProbeDriver& driver, std::string_view name, int32_t glMajor);

// Asks the driver everything the device needs to know and decides the capability flags, limits,
// memory figures and tiers. `contextVersion` is the GL version of the context being created.
[[nodiscard]] DeviceCapabilities ProbeDeviceCapabilities(ProbeDriver& driver, GlVersion contextVersion,
                                                         const SystemMemoryFigures& memory);

// The memory tiers of a probe result, from its left system memory and graphics memory.
[[nodiscard]] int32_t SystemMemoryTier(int32_t systemMemoryLeftMiB);
[[nodiscard]] int32_t GraphicsMemoryTier(int32_t graphicsMemoryMiB);

}
