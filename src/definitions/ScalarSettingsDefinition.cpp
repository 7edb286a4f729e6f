/*
 * Stores one number per opcode, so a field whose opcode is absent keeps its header default; note
 * that opcode 2 fills unsignedB and opcode 3 unsignedA.
 */
#include "definitions/ScalarSettingsDefinition.h"

#include "core/PacketBuffer.h"

namespace hvn {

ArchiveStatus ScalarSettingsDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: byteValue = in.ReadU8(); break;
    case 2: unsignedB = in.ReadU16(); break;
    case 3: unsignedA = in.ReadU16(); break;
    case 4: signedValue = in.ReadS16(); break;
    case 5: floatA = in.ReadF32(); break;
    case 6: floatB = in.ReadF32(); break;
    case 7: floatC = in.ReadF32(); break;
    default: return ArchiveStatus::NotFound;
    }
    return ArchiveStatus::Ready;
}

} // namespace hvn
