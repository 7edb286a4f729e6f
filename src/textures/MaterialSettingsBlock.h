#pragma once

#include <array>
#include <cstdint>

namespace hvn {

struct MaterialRecord;

// One material's 3 x 4 texels in an atlas's "MaterialSettings" texture: where its textures lie in
// the atlas, how large they are, how they wrap, and its shading values. Word i is texel
// (i mod 3, i div 3); its low byte is R, then G, B and A (the order the texels are stored in).
// Two layouts: the normal one (two textures) and the alternative one (three textures and
// emissive values). Archive floats are saturated into their fields (NaN gives 0). Any thread.
struct MaterialSettingsBlock {
    static constexpr uint32_t kWordCount = 12;
    static constexpr uint32_t kByteCount = kWordCount * 4;

    uint8_t altLayout = 0;
    std::array<uint32_t, kWordCount> words {};
    uint8_t coordsStored = 0;

    // Sets the layout from the record, zeroes the words and fills every value but the texture
    // coordinates.
    void Encode(const MaterialRecord& record);
    // ORs the textures' interior cells (9 bits each) and edges in cells (8 bits) into the words;
    // the third texture only in the alternative layout.
    void StoreTextureCoords(const uint32_t xs[3], const uint32_t ys[3], const uint32_t sizes[3]);
    // The 48 bytes as they go to the texture.
    [[nodiscard]] std::array<uint8_t, kByteCount> Bytes() const;

    // Field encodings (public for the table of cases and the terrain's own blocks).
    [[nodiscard]] static uint32_t Saturate(float value, uint32_t max);
    [[nodiscard]] static uint32_t EncodeUv(float value);
    [[nodiscard]] static uint32_t EncodeNormalScale(float value);
    [[nodiscard]] static uint32_t EncodeWrapBits(uint8_t wrapU, uint8_t wrapV);
    // R, G and the 16-bit B/A value of the refraction texel.
    [[nodiscard]] static uint32_t EncodeRefraction(float value);

    void SetTexel(uint32_t word, uint32_t r, uint32_t g, uint32_t b, uint32_t a);
    // Two 16-bit values, each high byte first: the first in R and G, the second in B and A.
    void SetPair16(uint32_t word, uint32_t first, uint32_t second);
};

} // namespace hvn
