/*
 * Runs a record through the opcode loop, with this definition's Decode taking the operands, and
 * reads the parameter block shared by the definition classes.
 */
#include "definitions/Definition.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "definitions/OpcodeLoop.h"

namespace hvn {

ArchiveStatus Definition::DecodeRecord(PacketBuffer& record)
{
    return DecodeOpcodes(*this, record);
}

void Definition::DecodeParams(PacketBuffer& record)
{
    uint8_t count = record.ReadU8();
    if (!m_params) {
        m_params = MakeHeapShared<KeyedValueList>();
        if (!m_params) {
            // Without memory for the list the record is failed, rather than passing as a
            // definition without parameters.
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
        // A value cut short by the end of the record is dropped, and the loop condition then stops
        // the block.
        if (!record.HasError())
            (void)m_params->Insert(std::move(value));
    }
}

} // namespace hvn
