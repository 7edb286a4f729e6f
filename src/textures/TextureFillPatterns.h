#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

// The texel layouts that have fill patterns: compressed 4 x 4 blocks of 8 bytes, 16 bytes (alpha
// block first), 16 bytes of the second compressed family, and uncompressed 1, 3 and 4 bytes per
// texel.
enum class FillLayout : uint8_t {
    Block8 = 0,
    Block16 = 1,
    Block16Second = 2,
    Bytes1 = 3,
    Bytes3 = 4,
    Bytes4 = 5,
};

inline constexpr size_t kFillLayoutCount = 6;
inline constexpr size_t kFillKindCount = 5;
// Kind 0 is opaque white and kind 4 all zero; kinds 0 to 3 of the 16-byte and 4-byte layouts are
// the pixels of the atlas's four reserved default textures.
inline constexpr uint8_t kFillOpaqueWhite = 0;
inline constexpr uint8_t kFillZero = 4;

// The bytes (in memory order) that fill a texture region of the layout with the pattern kind,
// repeated. Empty for a combination that has no pattern, and for a layout or kind out of range:
// callers must not repeat an empty pattern. Any thread.
[[nodiscard]] std::span<const uint8_t> TextureFillPattern(FillLayout layout, uint8_t kind);

} // namespace hvn
