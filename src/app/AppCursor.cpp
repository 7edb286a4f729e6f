/*
 * Builds a window cursor from a sprite: fetch the group, decode its first frame, move the hot spot
 * into that frame and pack the pixels. The output is written only after decoding has succeeded, so
 * Pending and NotFound leave it untouched.
 */
#include "app/AppCursor.h"

#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"
#include "ui/InterfaceHost.h"

#include <algorithm>

namespace hvn {

ArchiveStatus LoadCursorImage(const CursorDefinition& definition, TextureGroupSource* sprites, CursorImage& out)
{
    if (definition.spriteId < 0 || sprites == nullptr)
        return ArchiveStatus::NotFound;
    DataBlockRef file;
    const ArchiveStatus status = sprites->FetchGroup(file, TextureArchive::Sprite, definition.spriteId);
    // Pending is passed through so that the caller can ask again later; the other failures all
    // become NotFound.
    if (status == ArchiveStatus::Pending)
        return status;
    if (status != ArchiveStatus::Ready || !file)
        return ArchiveStatus::NotFound;
    PacketBuffer reader = PacketBuffer::View(file->Data(), file->Size());
    DecodedImage frame;
    if (!SpriteFile::DecodeFirstFrame(frame, reader) || frame.Width() <= 0 || frame.Height() <= 0)
        return ArchiveStatus::NotFound;

    out.width = frame.Width();
    out.height = frame.Height();
    // The hot spot is given on the sprite's full canvas; the frame starts at its left and top
    // margins.
    const auto margins = frame.Margins();
    const int32_t left = margins.empty() ? 0 : margins[0];
    const int32_t top = margins.empty() ? 0 : margins[1];
    // With a left margin of 4 and a frame 32 wide, a hot spot of 10 becomes 6, one of 2 is raised
    // from -2 to 0, and one of 40 is cut from 36 to 32.
    out.hotX = std::min(out.width, std::max(0, int32_t(definition.hotX) - left));
    out.hotY = std::min(out.height, std::max(0, int32_t(definition.hotY) - top));
    // Red in the low byte: what the window's cursor surface masks expect.
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    const uint8_t* bytes = frame.Pixels();
    for (uint32_t& pixel : out.pixels) {
        // The bytes FF 80 00 FF become 0xFF0080FF.
        pixel = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        bytes += 4;
    }
    return ArchiveStatus::Ready;
}

} // namespace hvn
