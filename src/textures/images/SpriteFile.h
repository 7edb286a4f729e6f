#pragma once

namespace hvn {

class DecodedImage;
class DecodedImageList;
class PacketBuffer;

// Packed sprite files: one or more frames, read from the end of the file. The indexed form has a
// shared palette (index 0 transparent; a stored black becomes 00 00 01 so that it stays opaque),
// per-frame offsets on a common canvas, row or column pixel order and an optional alpha plane; the
// true-colour form has frames of one size with optional alpha.
//
// Every table, palette and pixel plane must lie inside the file; a file that says otherwise is
// refused (false) and nothing past its end is read. Any thread; calls share nothing.
class SpriteFile {
public:
    // Decodes every frame into `out`, resized to the frame count: RGBA images whose margins place
    // them on the canvas (zeros in the true-colour form). False for a file shorter than 2 bytes
    // or malformed (`out` untouched when the tables are, earlier frames kept when a later frame is)
    // or a frame that cannot be allocated. A true-colour file of a version other than 0 answers
    // true and leaves `out` as it was.
    [[nodiscard]] static bool Decode(DecodedImageList& out, PacketBuffer& file);
    // Decodes the file and moves its first frame, if it had one, into `image`; answers Decode's
    // flag. Without frames `image` keeps what it held.
    [[nodiscard]] static bool DecodeFirstFrame(DecodedImage& image, PacketBuffer& file);
};

} // namespace hvn
