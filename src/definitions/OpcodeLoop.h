#pragma once

#include "archive/ArchiveStatus.h"
#include "core/PacketBuffer.h"

#include <cstdint>

namespace hvn {

// The opcode loop of Definition::DecodeRecord. Called with a final class, its Decode is called
// directly and can be inlined into the loop: a class whose records are a few bytes overrides
// DecodeRecord with it, so that no opcode costs a virtual call.
template <typename DefinitionClass>
[[nodiscard]] ArchiveStatus DecodeOpcodes(DefinitionClass& definition, PacketBuffer& record)
{
    for (;;) {
        if (record.Remaining() == 0)
            return ArchiveStatus::NotFound;  // no end marker
        uint8_t opcode = record.ReadU8();
        if (opcode == 0)
            return ArchiveStatus::Ready;
        ArchiveStatus status = definition.Decode(record, opcode);
        if (record.HasError())
            return ArchiveStatus::NotFound;
        if (status != ArchiveStatus::Ready)
            return status;
    }
}

} // namespace hvn
