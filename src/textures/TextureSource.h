#pragma once

#include "core/ByteArray.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

// What a texture id names: one picture, the six faces of a cube map, or the first frame of an
// interface sprite. Selects the archive and the decoding path and takes part in cache keys.
enum class TextureType : uint32_t {
    Texture2D = 0,
    TextureCube = 1,
    TextureSprite = 2,
};

// Bits of every texture request. The low three choose the archive; together with the colour bits
// they choose the format id (GpuTexture::FormatFromFlags), and kSourceSrgb its sRGB twin.
namespace TextureSourceFlags {
constexpr uint32_t kSourceDxt1 = 0x01;
constexpr uint32_t kSourceDxt5 = 0x02;
constexpr uint32_t kSourceKtx = 0x04;
constexpr uint32_t kSourceSingleChannel = 0x08;
constexpr uint32_t kSourceRgb = 0x10;
constexpr uint32_t kSourceRgba = 0x20;
constexpr uint32_t kSourceSrgb = 0x80;
}

// The four archives textures come from.
enum class TextureArchive : uint8_t {
    Dds,
    Ktx,
    Raw,
    Sprite,
};

// KTX wins over DDS; with none of the three low bits the raw archive serves, or the sprite
// archive for sprites.
[[nodiscard]] TextureArchive SelectTextureArchive(TextureType type, uint32_t flags);

// The decoded source of one texture: levels one after another (for a cube six full chains, face
// 0 first). Main thread; shared read-only once cached.
struct TextureData {
    ByteArray pixels;
    uint32_t byteSize = 0;
    uint32_t mipCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    // Bytes that `faces` chains of max(mipCount, 1) levels of `format` occupy, level sides halving
    // from width x height; 64-bit so that no side or count can wrap it. UINT64_MAX for a level
    // count no 32-bit side can have (above 32) or an unknown format.
    [[nodiscard]] uint64_t ChainBytes(uint32_t format, uint32_t faces) const;
    // Whether the pixels hold every level an upload of `faces` chains in `format` reads.
    [[nodiscard]] bool CoversLevels(uint32_t format, uint32_t faces) const;
};

// The group-file layouts. Each parser fills `out` only when the whole group is consistent: every
// length and count it states lies inside `bytes` (a KTX image's key/value data and levels inside
// that image), and the pixel total fits 32 bits. False leaves `out` as it was. Any thread.
namespace TextureGroupFile {
// 1 skipped byte, big-endian length L, then a DDS image of L bytes (128 of magic and header).
[[nodiscard]] bool ParseDds(TextureData& out, const uint8_t* bytes, size_t size);
// Image count N, then N times a big-endian length and a KTX 1 image. N = 0 is an empty texture.
[[nodiscard]] bool ParseKtx(TextureData& out, const uint8_t* bytes, size_t size);
// Level count C, edge S and height H (big-endian), then C square RGBA levels of S >> i pixels a
// side, six such chains for a cube.
[[nodiscard]] bool ParseRaw(TextureData& out, const uint8_t* bytes, size_t size, TextureType type);
// A packed sprite file's first frame as one RGBA level.
[[nodiscard]] bool ParseSprite(TextureData& out, const uint8_t* bytes, size_t size);
}

} // namespace hvn
