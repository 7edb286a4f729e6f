/*
 * Decodes one opcode of a record per call into the definition's fields. An opcode without a case
 * reads no bytes and still answers Ready.
 */
#include "definitions/ParamDefinition.h"

#include "core/PacketBuffer.h"

namespace hvn {

ArchiveStatus ParamDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1:
        valueTypeKeyCode = in.ReadU8();
        // Resetting the other form on each side leaves the last one read as the only one set.
        valueTypeId = -1;
        break;
    case 2: defaultInteger = int32_t(in.ReadU32()); break;
    case 4: worldOnly = false; break;
    case 5: in.ReadString(defaultText); break;
    case 101:
        valueTypeId = in.ReadSmart();
        valueTypeKeyCode = -1;
        break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus ParamSetDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    if (opcode == 249)
        DecodeParams(in);
    return ArchiveStatus::Ready;
}

} // namespace hvn
