/*
 * Decodes texture definitions from opcode streams and keeps them in one process-wide table indexed
 * by file id. Decode changes only the fields its opcodes name, so the caller supplies an entry
 * already at its defaults. Reset replaces the whole contents, which ends the use of pointers
 * handed out earlier by Find.
 */
#include "renderer/TextureDefinition.h"

#include "core/PacketBuffer.h"
#include "textures/MaterialTypes.h"

namespace hvn {

bool TextureDefinition::Decode(TextureDefinition& d, std::span<const uint8_t> bytes)
{
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    for (;;) {
        const uint8_t opcode = in.ReadU8();
        // Running out of bytes ends the loop here, before valid can be set.
        if (in.HasError())
            return false;
        switch (opcode) {
        case 0:
            d.valid = 1;
            return true;
        case 1: {
            const uint16_t id = in.ReadU16();
            // 0xFFFF marks "no id"; other values are taken as they are.
            d.id = id == 0xFFFF ? -1 : int32_t(id);
            break;
        }
        case 2:
            // Sizes are stored less one, so 255 means 256 and a size of 0 cannot occur.
            d.width = int32_t(in.ReadU16()) + 1;
            d.height = int32_t(in.ReadU16()) + 1;
            break;
        case 3:
            // The operand is unused but must be consumed, or it would be read as the next opcode.
            in.Skip(1);
            break;
        case 4:
            d.modeA = TextureModeFromByte(in.ReadU8(), 2);
            break;
        case 5:
            d.modeB = TextureModeFromByte(in.ReadU8(), 1);
            break;
        case 6:
            d.flagA = 1;
            break;
        case 7:
            d.flagB = 1;
            break;
        default:
            return false;
        }
    }
}

TextureDefinitionTable& TextureDefinitionTable::Instance()
{
    static TextureDefinitionTable table;
    return table;
}

const TextureDefinition* TextureDefinitionTable::Find(int32_t index) const
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || size_t(index) >= m_entries.Size())
        return nullptr;
    return &m_entries[size_t(index)];
}

void TextureDefinitionTable::Reset(size_t count)
{
    if (count == 0) {
        m_entries.ClearAndFree();
        return;
    }
    if (m_entries.Size() != count) {
        m_entries.ClearAndFree();
        m_entries.Reserve(count);
    }
    // Entries of an equally long table are dropped too, so no old value survives a reset.
    m_entries.Clear();
    m_entries.AppendZeros(count);
}

} // namespace hvn
