/*
 * Decodes container records one opcode at a time, ignoring unknown opcodes and reporting Ready in
 * every case.
 */
#include "definitions/ContainerDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

namespace hvn {

ArchiveStatus ContainerDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 2: capacity = in.ReadU16(); break;
    case 4: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 4))
            break;
        // Counts pairs, not distinct keys: two pairs under key 5 give 2 here but one table entry.
        pairCount = count;
        for (uint32_t i = 0; i < count; ++i) {
            int32_t key = in.ReadU16();
            int32_t value = in.ReadU16();
            valueTable.FindOrInsert(key).iterator->value = value;  // a later pair replaces the value
        }
        break;
    }
    default: break;
    }
    return ArchiveStatus::Ready;
}

} // namespace hvn
