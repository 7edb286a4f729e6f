/*
 * Decodes eight small record types, each through a switch that handles one opcode per call and
 * stores its operands in the fields. An opcode must consume exactly its operands, even unused
 * ones, or the bytes that follow would be read as the wrong opcodes. Fields without an opcode in
 * the record keep their header defaults, and where two opcodes write one field the later one wins.
 * The flag set also supplies its own record loop and reports a bad index through the buffer's
 * error flag.
 */
#include "definitions/SmallDefinitions.h"

#include "core/PacketBuffer.h"
#include "definitions/OpcodeLoop.h"
#include "definitions/RecordFields.h"

namespace hvn {

ArchiveStatus Type1Definition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1:
        // The three bytes are passed over, so the result is 0 whatever they hold.
        in.Skip(3);
        number1 = 0;
        break;
    case 2: id2 = record::ReadId16(in); break;
    // Fixed point with 128 as one: 192 gives 1.5, and 128 gives the default 1.0.
    case 3: scale3 = float(in.ReadU16()) / 128.0f; break;
    case 4: flag4 = false; break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus SimpleModelDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: modelId = in.ReadU16(); break;
    case 2: {
        uint8_t count = in.ReadU8();
        // Checked before the list is cleared, so a count that does not fit leaves the earlier list
        // in place. Three entries need 6 bytes.
        if (!record::CountFits(in, count, 2))
            break;
        list2.Clear();
        list2.Resize(count);
        for (uint16_t& v : list2)
            v = in.ReadU16();
        break;
    }
    case 3: byte3 = in.ReadU8(); break;
    case 4: byte4 = in.ReadU8(); break;
    case 5: id5 = in.ReadSmartLarge(); break;
    case 6: id6 = in.ReadSmartLarge(); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus Type33Definition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: id1 = in.ReadSmartLarge(); break;
    case 2:
        byte2a = in.ReadU8();
        byte2b = in.ReadU8();
        break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus Type34Definition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: id1 = in.ReadSmartLarge(); break;
    case 2: value2 = int32_t(in.ReadU24()); break;
    case 3: flag3 = true; break;
    // Takes back an id set by an earlier opcode 1, so the order of the two in the record matters.
    case 4: id1 = -1; break;
    case 5: flag5 = true; break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus Type46Definition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: id1 = in.ReadSmartLarge(); break;
    case 2:
        value2 = int32_t(in.ReadU24());
        // The flag tells a value sent by the record from the default, since a record may itself
        // send 0xFFFFFF.
        hasValue2 = true;
        break;
    case 3: id3 = in.ReadSmartLarge(); break;
    case 4: id4 = in.ReadSmartLarge(); break;
    case 5: id5 = in.ReadSmartLarge(); break;
    case 6: id6 = in.ReadSmartLarge(); break;
    case 7: offset7 = in.ReadS16(); break;
    case 8: record::ReadOptionalText(in, text8); break;
    case 9: number9 = in.ReadU16(); break;
    case 10: offset10 = in.ReadS16(); break;
    // Shares its field with opcode 14: this one stores 0 without an operand, that one a 16-bit
    // number, and -1 remains when neither is present.
    case 11: number14 = 0; break;
    case 12: byte12 = in.ReadU8(); break;
    case 13: offset13 = in.ReadS16(); break;
    case 14: number14 = in.ReadU16(); break;
    case 16:
        offsets16[0] = in.ReadS16();
        offsets16[1] = in.ReadS16();
        break;
    case 17:
    // Both opcodes fill the same two variable ids and the same table; they differ only in the form
    // handed to the reader.
    case 18:
        record::ReadVariantBlock(in, opcode == 18 ? record::VariantForm::Long : record::VariantForm::Short,
                                 record::VariantCount::Byte, variableBitId, variableId, variantTable);
        break;
    case 19: offset19 = in.ReadS16(); break;
    case 20: offset20 = in.ReadS16(); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus Type72Definition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: case 6: in.Skip(2); break;
    case 2: byte2 = in.ReadU8(); break;
    case 3: byte3 = in.ReadU8(); break;
    // The short way to store 0 in the field that opcode 11 fills from an operand.
    case 4: number11 = 0; break;
    case 5: number5 = in.ReadU16(); break;
    // The case labels keep the index within the four places: opcode 7 gives 0 and opcode 10 gives
    // 3.
    case 7: case 8: case 9: case 10: ids7to10[opcode - 7] = in.ReadSmartLarge(); break;
    case 11: number11 = in.ReadU16(); break;
    case 12: id12 = in.ReadSmartLarge(); break;
    case 13: id13 = in.ReadSmartLarge(); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus Type76Definition::Decode(PacketBuffer& in, uint8_t opcode)
{
    auto u16 = [&in] { return int32_t(in.ReadU16()); };
    // Fixed point with 256 as one, so 128 gives 0.5 and the largest operand, 65535, stays just
    // under 256.
    auto factor = [&in] { return float(in.ReadU16()) / 256.0f; };
    switch (opcode) {
    // The cases are grouped by operand kind, not by number. Moving an opcode to another group
    // changes how many bytes it takes or how they are scaled.
    case 1: number1 = u16(); break;
    case 3: number3 = u16(); break;
    case 8: number8 = u16(); break;
    case 9: number9 = u16(); break;
    case 11: number11 = u16(); break;
    case 13: number13 = u16(); break;
    case 14: number14 = u16(); break;
    case 16: number16 = u16(); break;
    case 17: number17 = u16(); break;
    case 21: number21 = u16(); break;
    case 22: number22 = u16(); break;
    case 27: number27 = u16(); break;
    case 29: number29 = u16(); break;
    case 30: number30 = u16(); break;
    case 2: factor2 = factor(); break;
    case 4: factor4 = factor(); break;
    case 5: factor5 = factor(); break;
    case 10: factor10 = factor(); break;
    case 20: factor20 = factor(); break;
    case 25: factor25 = factor(); break;
    case 6: value6 = int32_t(in.ReadU24()); break;
    case 7:
        numbers7[0] = u16();
        numbers7[1] = u16();
        break;
    case 12: value12 = in.ReadU32(); break;
    case 15: value15 = in.ReadU32(); break;
    // The byte factors use three scales: 32 as one for opcodes 18 and 19 (16 gives 0.5), whole
    // units for 23, and hundredths for 24 (50 gives 0.5).
    case 18: factor18 = float(in.ReadU8()) / 32.0f; break;
    case 19: factor19 = float(in.ReadU8()) / 32.0f; break;
    case 23: factor23 = float(in.ReadU8()); break;
    case 24: factor24 = float(in.ReadU8()) * 0.01f; break;
    case 26:
        for (float& f : factors26)
            f = factor();
        break;
    case 28: offset28 = in.ReadS16(); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus FlagSetDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 2: {
        uint16_t count = in.ReadSmart();
        // A count that does not fit leaves the earlier set and hasFlags untouched.
        if (!record::CountFits(in, count, 1))
            break;
        // A later set replaces an earlier one. Only a set that may hold bits is cleared: the
        // record's first set finds the bits as construction left them (all clear), and clearing
        // 100 bytes costs more than the rest of a short record.
        if (hasFlags)
            flags.reset();
        // Set before the indices are read, so that a set broken off half way still counts as
        // holding bits and is cleared by the next one. An empty set leaves it false, after any old
        // bits are gone.
        hasFlags = count != 0;
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            uint16_t index = in.ReadSmart();
            // Must come before the write, because std::bitset::set throws for a position outside
            // the set. Index 799 is the last one accepted.
            if (index >= kFlagCount) {
                in.SetError();
                break;
            }
            flags.set(index);
        }
        break;
    }
    case 3: {
        // Nothing of this opcode is kept, but its entries must be walked one by one to find where
        // the next opcode starts.
        in.Skip(1);
        uint16_t count = in.ReadSmart();
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            (void)in.ReadSmart();
            in.Skip(1);
        }
        break;
    }
    default: break;
    }
    return ArchiveStatus::Ready;
}

// Flattened: Decode is inlined into the loop, so that an opcode costs no call either.
[[gnu::flatten]] ArchiveStatus FlagSetDefinition::DecodeRecord(PacketBuffer& record)
{
    // The class is final, so a call to Decode through this type needs no virtual dispatch.
    return DecodeOpcodes(*this, record);
}

} // namespace hvn
