#include "definitions/Definition.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"

namespace hvn {

ArchiveStatus Definition::DecodeRecord(PacketBuffer& record)
{
    for (;;) {
        if (record.Remaining() == 0)
            return ArchiveStatus::NotFound;  // no end marker
        uint8_t opcode = record.ReadU8();
        if (opcode == 0)
            return ArchiveStatus::Ready;
        ArchiveStatus status = Decode(record, opcode);
        if (record.HasError())
            return ArchiveStatus::NotFound;
        if (status != ArchiveStatus::Ready)
            return status;
    }
}

void Definition::DecodeParams(PacketBuffer& record)
{
    uint8_t count = record.ReadU8();
    if (!m_params) {
        m_params = MakeHeapShared<KeyedValueList>();
        if (!m_params) {
            record.SetError();
            return;
        }
    }
    m_params->Reserve(m_params->Size() + count);
    for (uint32_t i = 0; i < count && !record.HasError(); ++i) {
        KeyedValue value;
        uint8_t type = record.ReadU8();
        value.key = int32_t(record.ReadU24());
        if (type == 1) {
            value.isString = true;
            record.ReadString(value.text);
        } else {
            value.number = int32_t(record.ReadU32());
        }
        if (!record.HasError())
            (void)m_params->Insert(std::move(value));
    }
}

} // namespace hvn
