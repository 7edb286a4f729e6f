/*
 * Keeps only the low byte: 300 goes out as 44.
 */
#include "vars/ByteValueWriter.h"

#include "core/PacketBuffer.h"

namespace hvn {

void ByteValueWriter::Write(PacketBuffer& out) const
{
    out.WriteU8(uint8_t(uint32_t(m_value) & 0xFF));
}

} // namespace hvn
