#pragma once

namespace hvn {

class DecodedImage;
class DecodedImageList;
class SpriteFile;

} // namespace hvn
