/*
 * Turns the raw bytes of a texture group into a TextureData, for DDS, KTX, raw and sprite layouts,
 * and picks the archive a request reads from. Each parser checks the stated lengths against the
 * bytes present, builds a local result through TakePixels and moves it into `out` only at the end,
 * so a failed parse leaves `out` as it was. ChainBytes and CoversLevels then tell whether the
 * stored pixels suffice for a given format and face count.
 */
#include "textures/TextureSource.h"

#include "core/PacketBuffer.h"
#include "gl/TextureFormat.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace hvn {

namespace {

// A 32-bit side halves to 0 after 32 levels; a larger count is no chain at all.
constexpr uint32_t kMaxLevels = 32;
constexpr size_t kDdsHeaderBytes = 128;
constexpr size_t kKtxHeaderBytes = 64;
constexpr uint32_t kCubeFaceCount = 6;

// A null `from` sizes the buffer but leaves its bytes uninitialised, so the caller must write
// every one, as ParseKtx does. Sizes past 32 bits are refused because byteSize is stored in 32.
bool TakePixels(TextureData& out, const uint8_t* from, uint64_t byteSize)
{
    if (byteSize > std::numeric_limits<uint32_t>::max())
        return false;
    out.pixels.Resize(size_t(byteSize), ByteArray::kUninitialised);
    if (byteSize != 0 && out.pixels.Length() != byteSize)
        return false;
    if (byteSize != 0 && from)
        std::memcpy(out.pixels.Data(), from, size_t(byteSize));
    out.byteSize = uint32_t(byteSize);
    return true;
}

uint32_t LittleU32(const uint8_t* at)
{
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit. Bytes 00 04
    // 00 00 give 1024.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

} // namespace

TextureArchive SelectTextureArchive(TextureType type, uint32_t flags)
{
    // KTX wins when several source flags are set; the type decides only when none is.
    if (flags & TextureSourceFlags::kSourceKtx)
        return TextureArchive::Ktx;
    if (flags & (TextureSourceFlags::kSourceDxt1 | TextureSourceFlags::kSourceDxt5))
        return TextureArchive::Dds;
    return type == TextureType::TextureSprite ? TextureArchive::Sprite : TextureArchive::Raw;
}

uint64_t TextureData::ChainBytes(uint32_t format, uint32_t faces) const
{
    uint32_t levels = std::max(mipCount, 1u);
    // The largest 64-bit value exceeds any 32-bit byteSize, so CoversLevels answers false for an
    // unknown format or an impossible level count.
    if (levels > kMaxLevels || !FindTextureFormat(format))
        return std::numeric_limits<uint64_t>::max();
    uint64_t total = 0;
    uint32_t levelWidth = width;
    uint32_t levelHeight = height;
    for (uint32_t level = 0; level < levels; ++level) {
        total += TextureFormatSize(levelWidth, levelHeight, format);
        levelWidth /= 2;
        levelHeight /= 2;
    }
    return total * faces;
}

bool TextureData::CoversLevels(uint32_t format, uint32_t faces) const
{
    return pixels.Data() != nullptr && ChainBytes(format, faces) <= byteSize;
}

namespace TextureGroupFile {

bool ParseDds(TextureData& out, const uint8_t* bytes, size_t size)
{
    PacketBuffer file = PacketBuffer::View(bytes, size);
    file.Skip(1);
    uint32_t length = file.ReadU32();
    // The lower bound also keeps the pixel size below from wrapping: a length of 1152 leaves 1024
    // pixel bytes.
    if (file.HasError() || length < kDdsHeaderBytes || length > file.Remaining())
        return false;
    const uint8_t* image = bytes + file.Position();
    TextureData parsed;
    parsed.height = LittleU32(image + 12);
    parsed.width = LittleU32(image + 16);
    parsed.mipCount = LittleU32(image + 28);
    if (!TakePixels(parsed, image + kDdsHeaderBytes, length - kDdsHeaderBytes))
        return false;
    out = std::move(parsed);
    return true;
}

bool ParseKtx(TextureData& out, const uint8_t* bytes, size_t size)
{
    PacketBuffer file = PacketBuffer::View(bytes, size);
    uint32_t count = file.ReadU8();
    if (file.HasError())
        return false;
    if (count == 0) {
        // No images is a success with an empty result, unlike a truncated file.
        out = TextureData();
        return true;
    }
    // Every image is read against the first one's header, as the format promises, but only
    // inside its own stated length.
    uint64_t firstLength = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t levels = 0;
    uint32_t keyValueBytes = 0;
    TextureData parsed;
    uint64_t byteSize = 0;
    uint64_t written = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = file.ReadU32();
        if (file.HasError() || length > file.Remaining())
            return false;
        const uint8_t* image = bytes + file.Position();
        // Moving on by the stated length finds the next image whatever the levels inside this one
        // use up.
        file.Skip(length);
        if (i == 0) {
            if (length < kKtxHeaderBytes)
                return false;
            firstLength = length;
            width = LittleU32(image + 36);
            height = LittleU32(image + 40);
            levels = LittleU32(image + 56);
            keyValueBytes = LittleU32(image + 60);
            // Header, key-value data and one size word per level are not pixels. With one level,
            // no key-value data and a length of 1092, overhead is 68, leaving 1024 bytes per
            // image, or 6144 for six.
            uint64_t overhead = uint64_t(keyValueBytes) + 4ull * levels + kKtxHeaderBytes;
            if (overhead > firstLength || levels > kMaxLevels)
                return false;
            byteSize = uint64_t(count) * (firstLength - overhead);
            if (!TakePixels(parsed, nullptr, byteSize))
                return false;
        }
        uint64_t at = kKtxHeaderBytes + uint64_t(keyValueBytes);
        for (uint32_t level = 0; level < levels; ++level) {
            if (at + 4 > length)
                return false;
            uint32_t levelBytes = LittleU32(image + at);
            at += 4;
            // Both subtractions stay non-negative: the check above keeps `at` within length, and
            // written never passes byteSize. The second test stops later images that carry more
            // than the first.
            if (levelBytes > length - at || levelBytes > byteSize - written)
                return false;
            if (levelBytes != 0)
                std::memcpy(parsed.pixels.Data() + written, image + at, levelBytes);
            written += levelBytes;
            at += levelBytes;
        }
    }
    // Clears the tail that TakePixels left uninitialised when the levels fill less than was
    // reserved.
    if (written < byteSize)
        std::memset(parsed.pixels.Data() + written, 0, size_t(byteSize - written));
    parsed.mipCount = levels;
    parsed.width = width;
    parsed.height = height;
    out = std::move(parsed);
    return true;
}

bool ParseRaw(TextureData& out, const uint8_t* bytes, size_t size, TextureType type)
{
    PacketBuffer file = PacketBuffer::View(bytes, size);
    uint32_t levels = file.ReadU8();
    uint32_t edge = file.ReadU32();
    uint32_t height = file.ReadU32();
    if (file.HasError())
        return false;
    uint64_t chain = 0;
    // Levels are squares of four-byte texels: edge 4 with three levels takes 64 + 16 + 4 = 84
    // bytes, or 504 for a cube. Stopping at 32 keeps the shift defined.
    for (uint32_t level = 0; level < levels && level < kMaxLevels; ++level) {
        uint64_t side = edge >> level;
        chain += side * side * 4;
    }
    uint64_t byteSize = chain * (type == TextureType::TextureCube ? kCubeFaceCount : 1);
    if (byteSize > file.Remaining())
        return false;
    TextureData parsed;
    if (!TakePixels(parsed, bytes + file.Position(), byteSize))
        return false;
    parsed.mipCount = levels;
    parsed.width = edge;
    parsed.height = height;
    out = std::move(parsed);
    return true;
}

bool ParseSprite(TextureData& out, const uint8_t* bytes, size_t size)
{
    PacketBuffer file = PacketBuffer::View(bytes, size);
    DecodedImage image;
    if (!SpriteFile::DecodeFirstFrame(image, file))
        return false;
    TextureData parsed;
    if (!TakePixels(parsed, image.Pixels(), image.PixelBytes()))
        return false;
    parsed.mipCount = 1;
    parsed.width = uint32_t(image.Width());
    parsed.height = uint32_t(image.Height());
    out = std::move(parsed);
    return true;
}

} // namespace TextureGroupFile

} // namespace hvn
