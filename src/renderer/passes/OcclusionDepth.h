#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

struct DeviceCapabilities;

// The packed depth of an occlusion image: each 4-byte texel holds the nearness (1 at the near
// plane, 0 at the far plane) of two neighbouring pixels in two bytes each, high byte first, as
// 1 - (high / 254 + low / 64,770). Any thread.
namespace OcclusionDepth {

// Texture format of the read-back targets: RGBA8 on Intel, BGRA8 elsewhere.
inline constexpr uint32_t kIntelFormat = 7;
inline constexpr uint32_t kOtherFormat = 30;
// Depth ranges of a decoded image up to this are flat (an empty scene) and are not used.
inline constexpr float kMinimumRange = 0.05f;
// A decoded image stays usable for this many frames after the one that installed it.
inline constexpr uint32_t kRecentFrames = 5;

// The steps of the two bytes of a pair: 1/254 and 1/64,770 (254 x 255).
inline constexpr float kHighStep = 1.0f / 254.0f;
inline constexpr float kLowStep = 1.0f / 64770.0f;

// The nearness of one two-byte pair. Multiplying by the steps rather than dividing lets a row
// decode four values at a time with the very same floats (within one unit in the last place of
// the quotients; 254 and 127 still give exactly 1 and 0.5).
[[nodiscard]] inline float DecodePair(uint8_t high, uint8_t low)
{
    return 1.0f - (float(high) * kHighStep + float(low) * kLowStep);
}

// Decodes `texelCount` texels into 2 x texelCount values. `bgra`: the texels come in the byte
// order of format 30, whose first and third bytes trade places before decoding.
void DecodeRow(const uint8_t* texels, size_t texelCount, bool bgra, float* out);

// Whether an image installed at frame `lastUpdate` is still recent at frame `frame`: the
// comparison lastUpdate > frame - 5 is unsigned on purpose, so that in frames 0 to 4 (where
// frame - 5 wraps) nothing counts as recent.
[[nodiscard]] inline bool IsRecent(uint32_t lastUpdate, uint32_t frame)
{
    return lastUpdate > frame - kRecentFrames;
}

// Whether the device can read occlusion images back without stalling: a device of more than the
// lowest shader level with depth-stencil textures, pixel-buffer read-back and a way to map the
// result (buffer ranges or the texture itself).
[[nodiscard]] bool DeviceSupportsReadback(const DeviceCapabilities& caps);

// The process-wide switch: on at start; a debug view turns it off while it is shown. While on,
// each creation of occlusion targets replaces it with the device's answer. Main thread only.
[[nodiscard]] bool ReadbackSwitch();
void SetReadbackSwitch(bool on);

}

}
