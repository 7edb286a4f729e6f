/*
 * Unpacks a counted set of PNG images into one block of raw RGBA mips behind a 9-byte header. The
 * first PNG of the first image fixes the output size; the block is then allocated once, and each
 * decoded mip is appended at a running offset. The input is read through a view of the caller's
 * block, so the result is built apart and moved in only after the last read.
 */
#include "archive/QuillTextureSet.h"

#include "archive/Container.h"
#include "archive/PngDecode.h"
#include "core/PacketBuffer.h"

#include <cstring>

namespace hvn {

bool DecodeTextureSet(DataBlock& bytes)
{
    PacketBuffer in = PacketBuffer::View(bytes.Data(), bytes.Size());
    uint32_t imageCount = in.ReadU8();
    if (in.HasError())
        return false;
    if (imageCount == 0) {
        bytes.Clear();
        return true;
    }

    DataBlock result;
    size_t written = 0;
    uint32_t firstMips = 0;
    uint64_t bytesPerImage = 0;
    bool stopped = false;
    for (uint32_t image = 0; image < imageCount && !stopped; ++image) {
        uint32_t mips = in.ReadU8();
        if (in.HasError())
            return false;
        if (image == 0 && mips == 0) {
            // The first image sets the shape; without mips there is nothing to shape.
            bytes.Clear();
            return true;
        }
        for (uint32_t mip = 0; mip < mips; ++mip) {
            uint32_t length = in.ReadU32();
            // The span handed to the decoder is built straight from this length, so it must lie
            // within the unread bytes.
            if (in.HasError() || length > in.Remaining())
                return false;
            RgbaImage decoded;
            bool ok = DecodePngRgba({ in.Data() + in.Position(), length }, decoded);
            in.Skip(length);
            if (!ok)
                return false;
            if (mip == 0) {
                uint64_t perImage = 0;
                // A 4 x 4 image with 3 mips takes 64 + 16 + 4 = 84 bytes; two of them make a total
                // of 2 * 84 + 9 = 177.
                for (uint32_t m = 0; m < mips; ++m)
                    perImage += uint64_t(decoded.width >> m) * (decoded.height >> m) * 4;
                if (image == 0) {
                    uint64_t total = uint64_t(imageCount) * perImage + 9;
                    if (total > MaxContainerBytes || !result.Allocate(size_t(total)))
                        return false;
                    std::memset(result.Data(), 0, result.Size());
                    uint8_t* p = result.Data();
                    p[0] = uint8_t(mips);
                    for (int i = 0; i < 4; ++i) {
                        p[1 + i] = uint8_t(decoded.width >> (24 - 8 * i));
                        p[5 + i] = uint8_t(decoded.height >> (24 - 8 * i));
                    }
                    written = 9;
                    firstMips = mips;
                    bytesPerImage = perImage;
                } else if (mips != firstMips || perImage != bytesPerImage) {
                    // A differently shaped image ends the set; the rest of the pixels stay zero.
                    stopped = true;
                    // This leaves only the mip loop; the flag ends the outer one, so nothing after
                    // this PNG is read.
                    break;
                }
            }
            // Smaller mips are not checked against the expected size, so the copy is clipped to
            // the space left and cannot run past the block.
            size_t copy = std::min(decoded.pixels.size(), result.Size() - written);
            std::memcpy(result.Data() + written, decoded.pixels.data(), copy);
            written += copy;
        }
    }
    if (result.IsEmpty())
        return false;
    bytes = std::move(result);
    return true;
}

} // namespace hvn
