#pragma once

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

} // namespace hvn
