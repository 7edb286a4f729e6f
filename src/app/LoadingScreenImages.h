#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace hvn {

// The start-up screen's pictures, embedded PNG files (written by tools/startup_images.py).
[[nodiscard]] std::span<const uint8_t> StartupBackgroundPng();
[[nodiscard]] std::span<const uint8_t> StartupImage2Png();
// The language pictures of ids 0 to 7 back to back in id order; the table gives each one's byte
// count, 0 for a language without a picture.
[[nodiscard]] std::span<const uint8_t> StartupLanguageImageBlock();
extern const std::array<uint32_t, 8> kStartupLanguageImageSizes;

// The picture of a language id inside `block`: it starts where the pictures of the lower ids end.
// Empty for an id outside the table, a size of 0, or a table that runs past the block.
[[nodiscard]] std::span<const uint8_t> LanguageImageSlice(std::span<const uint8_t> block,
                                                          std::span<const uint32_t> sizes, int32_t languageId);

} // namespace hvn
