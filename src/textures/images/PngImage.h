#pragma once

namespace hvn {

class DecodedImage;
class PacketBuffer;

// Decodes the PNG held in `data` from its read position to the end into an RGBA image with four
// zero margins, through the program's one libpng decoder. False, with a 0 x 0 image and zero
// margins, for anything that is not a whole decodable PNG, a side above DecodedImage::kMaxSide or
// no memory; libpng prints its own error text. Any thread; calls share nothing.
[[nodiscard]] bool DecodePng(DecodedImage& image, PacketBuffer& data);

} // namespace hvn
