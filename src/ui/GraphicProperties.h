#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// The image block of components that show a sprite: which sprite, how it is turned, tinted and
// outlined, and its nine-slice edges. Resolving it to an atlas entry comes with the sprite atlas.
//
// Main thread only.
class GraphicProperties {
public:
    static constexpr uint8_t kFlagTiling = 1 << 0;
    static constexpr uint8_t kFlagOrientation1 = 1 << 1;
    static constexpr uint8_t kFlagOrientation2 = 1 << 2;
    static constexpr uint8_t kFlagKeyBit = 1 << 3;
    static constexpr uint8_t kFlagRecordBit4 = 1 << 4;

    // Reads one block of an interface record of the given version. Fields whose version test
    // fails keep their values.
    void Decode(PacketBuffer& buffer, int32_t version);

    int32_t spriteId = -1;
    // 0xRRGGBB of the drop shadow, 0 for none.
    uint32_t shadowColour = 0;
    // 65,536 units per turn.
    uint16_t rotation = 0;
    uint8_t outlineMode = 0;
    // Tint, 0xRRGGBB.
    uint32_t colour = 0x00ffffff;
    uint8_t alpha = 0xff;
    uint8_t edgeLeft = 0;
    uint8_t edgeTop = 0;
    uint8_t edgeRight = 0;
    uint8_t edgeBottom = 0;
    uint8_t flags = 0;
    // -1 until the atlas key is computed from the fields above.
    int64_t cachedAtlasKey = -1;
};

// The text block of components that show a text.
//
// Main thread only.
class TextProperties {
public:
    void Decode(PacketBuffer& buffer, int32_t version);

    int32_t fontId = -1;
    bool textFlag = false;
    // UTF-8.
    String text;
    // 0: the font's own.
    uint8_t lineHeight = 0;
    uint8_t horizontalAlignment = 0;
    uint8_t verticalAlignment = 0;
    bool shadow = false;
    uint32_t colour = 0x00ffffff;
    uint8_t opacity = 0xff;
    uint8_t maximumLines = 0;
};

// The record form of a scrollbar (list and text-input components); its input handling and drawing
// come with the sprites.
struct Scrollbar {
    static constexpr uint8_t kFlagShown = 1 << 0;
    static constexpr uint8_t kFlagHiddenWhileFits = 1 << 1;

    // Reads the two flag bytes (each changing only its own bit), thickness, arrow length and the
    // three images.
    void Decode(PacketBuffer& buffer, int32_t version);

    GraphicProperties track;
    GraphicProperties arrows;
    GraphicProperties thumb;
    uint8_t thickness = 0;
    uint8_t arrowLength = 0;
    uint8_t flags = 0;
};

} // namespace hvn
