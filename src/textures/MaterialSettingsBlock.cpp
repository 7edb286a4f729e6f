/*
 * Packs a material's shading values and atlas coordinates into twelve 32-bit words, one per texel.
 * Encode comes first: it picks the layout, zeroes the words and writes the shading values through
 * the saturating field encoders. StoreTextureCoords then ORs coordinates into bytes that Encode
 * left at 0, and Bytes turns the words into upload order.
 */
#include "textures/MaterialSettingsBlock.h"

#include "textures/MaterialRecord.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr uint32_t kMax8 = 0xFF;
constexpr uint32_t kMax16 = 0xFFFF;

// Clamp as the shaders expect: a NaN stays NaN here and is saturated to 0 afterwards.
float ClampNaN(float value, float low, float high)
{
    // The argument order carries the NaN through: std::max and std::min return their first
    // argument when the comparison is false, so with the bound first a NaN would turn into the
    // bound.
    return std::min(std::max(value, low), high);
}

// The normal layout's specular, the alternative layout's specular scale.
constexpr float kSpecularScaleFactor = 7.9998779296875f;
constexpr float kEmissiveScaleFactor = 2047.96875f;

} // namespace

uint32_t MaterialSettingsBlock::Saturate(float value, uint32_t max)
{
    // NaN and anything not above 0 give 0; values past the field give its largest value.
    if (!(value > 0.0f))
        return 0;
    // Tested before the cast, since converting a float too large for uint32_t is undefined. In
    // range the cast drops the fraction: 32767.5 becomes 32767.
    if (value >= float(max))
        return max;
    return uint32_t(value);
}

uint32_t MaterialSettingsBlock::EncodeUv(float value)
{
    // Maps -2 .. 2 onto the 16 bits: -2 gives 0, 0 gives 32767 and 2 gives 65535.
    return Saturate((value + 2.0f) * 16383.75f, kMax16);
}

uint32_t MaterialSettingsBlock::EncodeNormalScale(float value)
{
    // The offset lets negative scales fit: -8 gives 0, and the default of 1 gives 9 * 2550 =
    // 22950.
    return Saturate((8.0f + value) * 2550.0f, kMax16);
}

// Modes 0 and 3 set the low pair of bits, mode 1 the high pair, mode 2 none. For example wrapU 0
// with wrapV 1 gives 1 | 8 = 9.
uint32_t MaterialSettingsBlock::EncodeWrapBits(uint8_t wrapU, uint8_t wrapV)
{
    uint32_t bits = 0;
    if (wrapU == 0 || wrapU == 3)
        bits |= 1;
    if (wrapV == 0 || wrapV == 3)
        bits |= 2;
    if (wrapU == 1)
        bits |= 4;
    if (wrapV == 1)
        bits |= 8;
    return bits;
}

uint32_t MaterialSettingsBlock::EncodeRefraction(float r)
{
    // Three ramps over one value: red fills over 0 .. 1, green over 1 .. 3, blue and alpha over 0
    // .. 10. For r = 2 they are 255, 127 and 13107 (0x3333), so the word is 0x33337FFF.
    const uint32_t red = r >= 1.0f ? kMax8 : (r > 0.0f ? Saturate(r * 255.0f, kMax8) : 0);
    const uint32_t green = r >= 3.0f ? kMax8 : (r > 1.0f ? Saturate((r - 1.0f) * 127.5f, kMax8) : 0);
    const uint32_t blueAlpha = r >= 10.0f ? kMax16 : (r > 0.0f ? Saturate(r * 6553.5f, kMax16) : 0);
    return red | (green << 8) | ((blueAlpha >> 8) << 16) | ((blueAlpha & 0xFF) << 24);
}

void MaterialSettingsBlock::SetTexel(uint32_t word, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    words[word] = (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16) | ((a & 0xFF) << 24);
}

void MaterialSettingsBlock::SetPair16(uint32_t word, uint32_t first, uint32_t second)
{
    SetTexel(word, first >> 8, first, second >> 8, second);
}

void MaterialSettingsBlock::Encode(const MaterialRecord& record)
{
    altLayout = record.altLayout != 0 ? 1 : 0;
    // StoreTextureCoords only ORs, so bits left from an earlier material would mix with the new
    // coordinates.
    words.fill(0);
    coordsStored = 0;
    const uint32_t wrap = EncodeWrapBits(record.wrapU, record.wrapV);
    const uint32_t normal = EncodeNormalScale(record.normalScale);
    if (!altLayout) {
        SetTexel(1, 0, 0, 0, wrap);
        SetPair16(2, EncodeUv(record.uvAnim[0]), EncodeUv(record.uvAnim[1]));
        // The lower clamp means a specular of 0 is stored as 5 * 255 = 1275.
        SetPair16(3, Saturate(ClampNaN(record.specular, 5.0f, 32.0f) * 255.0f, kMax16), normal);
        words[4] = EncodeRefraction(record.refraction);
        SetPair16(5, EncodeUv(record.viewportMapUVScale[0]), EncodeUv(record.viewportMapUVScale[1]));
        SetPair16(6, EncodeUv(record.viewportMapUVAnimation[0]), EncodeUv(record.viewportMapUVAnimation[1]));
        return;
    }
    const float emissive = record.emissiveScale;
    const uint32_t emissiveScale = emissive >= 32.0f ? kMax16 : Saturate(emissive * kEmissiveScaleFactor, kMax16);
    SetTexel(1, 0, 0, emissiveScale >> 8, emissiveScale);
    SetTexel(2, 0, 0, 0, wrap);
    SetPair16(3, EncodeUv(record.uvAnim[0]), EncodeUv(record.uvAnim[1]));
    SetPair16(4, Saturate(ClampNaN(record.specularScale, 0.01f, 8192.0f) * kSpecularScaleFactor, kMax16), normal);
    const auto colour = uint32_t(record.emissiveColour);
    SetTexel(5, colour >> 16, colour >> 8, colour, colour != 0 ? 0xFF : 0);
    words[6] = EncodeRefraction(record.refraction);
    const float fresnelValue = record.fresnelExponent;
    const uint32_t fresnel = fresnelValue >= 10.0f ? kMax16 : Saturate(fresnelValue * 6553.5f, kMax16);
    SetTexel(7, Saturate(ClampNaN(record.nonMetalSpecular, 0.0f, 1.0f) * 255.0f, kMax8), fresnel >> 8, fresnel, 0);
    SetPair16(8, EncodeUv(record.viewportMapUVScale[0]), EncodeUv(record.viewportMapUVScale[1]));
    SetPair16(9, EncodeUv(record.viewportMapUVAnimation[0]), EncodeUv(record.viewportMapUVAnimation[1]));
}

void MaterialSettingsBlock::StoreTextureCoords(const uint32_t xs[3], const uint32_t ys[3], const uint32_t sizes[3])
{
    const auto low = [](uint32_t value) { return value & 0xFF; };
    const auto high = [](uint32_t value) { return (value >> 8) & 1; };
    const auto size = [](uint32_t value) { return std::min<uint32_t>(value, kMax8); };
    // Cell coordinates run to 511, one bit more than a byte. For x = 300 the low byte is 44 and
    // the ninth bit, 1, is gathered here in the order x0, y0, x1, y1.
    uint32_t highBits = high(xs[0]) | (high(ys[0]) << 1) | (high(xs[1]) << 2) | (high(ys[1]) << 3);
    words[0] |= low(xs[0]) | (low(ys[0]) << 8) | (low(xs[1]) << 16) | (low(ys[1]) << 24);
    if (!altLayout) {
        words[1] |= size(sizes[0]) | (size(sizes[1]) << 8) | (highBits << 16);
    } else {
        highBits |= (high(xs[2]) << 4) | (high(ys[2]) << 5);
        words[1] |= low(xs[2]) | (low(ys[2]) << 8);
        words[2] |= size(sizes[0]) | (size(sizes[1]) << 8) | (size(sizes[2]) << 16);
        words[7] |= highBits << 24;
    }
    coordsStored = 1;
}

std::array<uint8_t, MaterialSettingsBlock::kByteCount> MaterialSettingsBlock::Bytes() const
{
    std::array<uint8_t, kByteCount> bytes {};
    for (uint32_t i = 0; i < kWordCount; ++i) {
        // Shifting instead of copying memory keeps R first whatever the host's byte order.
        for (uint32_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = uint8_t(words[i] >> (8 * b));
    }
    return bytes;
}

} // namespace hvn
