#pragma once

#include <cstdint>

namespace hvn {

// The 64-bit key of an atlas image. Non-negative keys name a sprite of the sprite archive and the
// variant made of it; negative keys (-2, -3, ...) name images added at run time; -1 is no image.
//
//   bits  0-15  sprite id (group of the sprite archive; file 0 holds the sprite, frame 0 the image)
//   bit  16     carried, never read by the atlas
//   bit  17     page group: 1 for the second page group, whose keys are never loaded on a miss
//   bit  18     a flag of the requesting component; it only makes the key distinct
//   bits 19-20  outline: 0 none, 1 black, 2 black then white, 3 black
//   bits 21-44  drop-shadow colour 0xRRGGBB, 0 for none
namespace SpriteKey {

inline constexpr int64_t kNone = -1;
inline constexpr int64_t kIdMask = 0xFFFF;
inline constexpr int64_t kPageGroupBit = int64_t(1) << 17;
inline constexpr int64_t kComponentFlagBit = int64_t(1) << 18;
inline constexpr int kOutlineShift = 19;
inline constexpr int kShadowShift = 21;
inline constexpr int64_t kShadowMask = 0xFFFFFF;

enum class Outline : uint8_t { None = 0, Black = 1, BlackThenWhite = 2, BlackAlso = 3 };

[[nodiscard]] constexpr int64_t Make(int32_t spriteId, Outline outline = Outline::None, uint32_t shadowRgb = 0,
                                     bool componentFlag = false)
{
    return (int64_t(spriteId) & kIdMask) | (int64_t(outline) & 3) << kOutlineShift
        | (int64_t(shadowRgb) & kShadowMask) << kShadowShift | (componentFlag ? kComponentFlagBit : 0);
}

[[nodiscard]] constexpr int32_t SpriteId(int64_t key) { return int32_t(key & kIdMask); }
[[nodiscard]] constexpr int32_t OutlineMode(int64_t key) { return int32_t((key >> kOutlineShift) & 3); }
[[nodiscard]] constexpr uint32_t ShadowRgb(int64_t key) { return uint32_t((key >> kShadowShift) & kShadowMask); }
// Negative keys belong to the first group.
[[nodiscard]] constexpr bool InSecondPageGroup(int64_t key) { return key >= 0 && (key & kPageGroupBit) != 0; }

} // namespace SpriteKey
} // namespace hvn
