// Feeds arbitrary bytes to the four texture group readers (DDS, KTX, raw as a picture and as a
// cube, and the sprite reader), then asks each result for the level chains an upload would read.
// Any read outside the input is a finding, and so is a reader that keeps more pixel bytes than
// the group could hold or a byte count that disagrees with the kept pixels.
#include "gl/TextureFormat.h"
#include "textures/TextureSource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

using namespace hvn;

namespace {

void Check(const TextureData& data, size_t size, bool fromGroupBytes)
{
    if (fromGroupBytes && data.byteSize > size)
        std::abort();
    if (data.pixels.Length() != data.byteSize)
        std::abort();
    // Headers state any sizes and counts; the chain arithmetic must not overflow or trap.
    for (uint32_t format : {TextureFormatId::kRgba8, TextureFormatId::kDxt1, TextureFormatId::kEtc2}) {
        for (uint32_t faces : {1u, 6u})
            (void)data.CoversLevels(format, faces);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    TextureData data;
    if (TextureGroupFile::ParseDds(data, bytes, size))
        Check(data, size, true);
    // A KTX group keeps N copies of the first image's level room, zero-filled past what it holds.
    if (TextureGroupFile::ParseKtx(data, bytes, size))
        Check(data, size * 255, true);
    for (TextureType type : {TextureType::Texture2D, TextureType::TextureCube}) {
        if (TextureGroupFile::ParseRaw(data, bytes, size, type))
            Check(data, size, true);
    }
    if (TextureGroupFile::ParseSprite(data, bytes, size))
        Check(data, 0, false);
    return 0;
}
