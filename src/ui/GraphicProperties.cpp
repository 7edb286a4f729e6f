#include "ui/GraphicProperties.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

// Flag bytes of the records are true exactly when they are 1.
bool ReadFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

void SetBit(uint8_t& flags, uint8_t bit, bool on)
{
    flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

} // namespace

void GraphicProperties::Decode(PacketBuffer& buffer, int32_t version)
{
    spriteId = buffer.ReadInt32BE();
    rotation = buffer.ReadU16();
    const uint8_t packed = buffer.ReadU8();
    SetBit(flags, kFlagTiling, (packed & 1) != 0);
    SetBit(flags, kFlagKeyBit, (packed & 2) != 0);
    cachedAtlasKey = -1;
    alpha = uint8_t(~buffer.ReadU8());
    outlineMode = buffer.ReadU8();
    shadowColour = buffer.ReadU32();
    SetBit(flags, kFlagOrientation1, ReadFlag(buffer));
    SetBit(flags, kFlagOrientation2, ReadFlag(buffer));
    colour = buffer.ReadU32();
    if (version > 2)
        SetBit(flags, kFlagRecordBit4, ReadFlag(buffer));
    if (version > 5) {
        edgeLeft = buffer.ReadU8();
        edgeTop = buffer.ReadU8();
        edgeRight = buffer.ReadU8();
        edgeBottom = buffer.ReadU8();
    }
}

} // namespace hvn
