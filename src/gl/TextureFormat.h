#pragma once

#include "gl/InlineList.h"

#include <cstdint>

namespace hvn {

// Texture formats are small integer ids: 0 is no format, 1 to 32 the rows of the format table.
constexpr uint32_t kTextureFormatCount = 32;

// Ids that the device layer names itself.
namespace TextureFormatId {
constexpr uint32_t kNone = 0;
constexpr uint32_t kRgba8 = 7;
constexpr uint32_t kSrgb8Alpha8 = 8;
constexpr uint32_t kDepth32F = 10;
constexpr uint32_t kDepth32 = 12;
constexpr uint32_t kDepth24Stencil8 = 14;
constexpr uint32_t kDepth24 = 15;
constexpr uint32_t kRgb8 = 16;
constexpr uint32_t kRgb565 = 18;
constexpr uint32_t kDepth16 = 22;
constexpr uint32_t kR8 = 24;
constexpr uint32_t kDxt1 = 25;
constexpr uint32_t kDxt5 = 27;
constexpr uint32_t kEtc2 = 31;
}

// One row of the format table: the GL values used with glTexImage* (internal format, pixel
// format, pixel type) and with glTexStorage* and glRenderbufferStorage (0: the internal format).
struct TextureFormatInfo {
    uint32_t internalFormat = 0;
    uint32_t pixelFormat = 0;
    uint32_t pixelType = 0;
    uint32_t storageFormat = 0;
    uint32_t bitsPerPixel = 0;
    bool blockCompressed = false;
    uint32_t depthBits = 0;

    // The format that glTexStorage* and renderbuffers take.
    [[nodiscard]] uint32_t SizedFormat() const { return storageFormat != 0 ? storageFormat : internalFormat; }
};

// The row of an id, or null for an id outside 1 to 32. The table is constant; any thread.
[[nodiscard]] const TextureFormatInfo* FindTextureFormat(uint32_t format);
[[nodiscard]] bool TextureFormatIsCompressed(uint32_t format);
[[nodiscard]] uint32_t TextureFormatDepthBits(uint32_t format);
[[nodiscard]] inline bool TextureFormatIsDepth(uint32_t format) { return TextureFormatDepthBits(format) > 0; }

// Byte size of one image of the format. Block-compressed formats are stored in whole 4 x 4
// blocks, so each side is rounded up to a multiple of 4 (GL rejects any other image size for a
// 6 x 6 image). 0 for an id outside 1 to 32.
[[nodiscard]] uint32_t TextureFormatSize(uint32_t width, uint32_t height, uint32_t format);

// The sampler filter modes 0 to 16: min and mag filter and the compare mode.
struct TextureFilterMode {
    uint32_t minFilter = 0;
    uint32_t magFilter = 0;
    uint32_t compareMode = 0;
};
constexpr uint32_t kTextureFilterModeCount = 17;
// The row of a mode; modes beyond 16 answer mode 7 (trilinear).
[[nodiscard]] const TextureFilterMode& FindTextureFilterMode(uint32_t mode);

// The depth formats a depth target may try, best first. Any thread once the device is probed.
using DepthFormatList = InlineList<uint32_t, 4>;
struct DeviceCapabilities;
void DepthFormatCandidates(const DeviceCapabilities& caps, DepthFormatList& list);

}
