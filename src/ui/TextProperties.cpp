#include "ui/TextProperties.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

// Flag bytes of the records are true exactly when they are 1.
bool ReadTextFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

} // namespace

void TextProperties::Decode(PacketBuffer& buffer, int32_t version)
{
    fontId = buffer.ReadSmartLarge();
    if (version > 1)
        textFlag = ReadTextFlag(buffer);
    buffer.ReadCString(text);
    lineHeight = buffer.ReadU8();
    horizontalAlignment = buffer.ReadU8();
    verticalAlignment = buffer.ReadU8();
    shadow = ReadTextFlag(buffer);
    colour = buffer.ReadU32();
    opacity = uint8_t(~buffer.ReadU8());
    if (version >= 0)
        maximumLines = buffer.ReadU8();
}

} // namespace hvn
