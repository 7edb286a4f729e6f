/*
 * Decodes two kinds of model record, one opcode per call, into plain fields that keep their class
 * defaults when an opcode is absent. Both share the recolour and retexture opcodes, but 44 and 45
 * carry index maps only in the set.
 */
#include "definitions/ModelDefinitions.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

namespace hvn {

ArchiveStatus ModelSetDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: byte1 = in.ReadU8(); break;
    case 2: {
        uint8_t count = in.ReadU8();
        // Checked before resizing, so a count that does not fit leaves the list untouched.
        if (!record::CountFits(in, count, 2))
            break;
        models.Clear();
        models.Resize(count);
        for (int32_t& model : models)
            model = in.ReadSmartLarge();
        break;
    }
    case 3: flag3 = true; break;
    case 40: record::ReadRecolourPairs(in, recolourSources, recolourReplacements); break;
    case 41: record::ReadRecolourPairs(in, retextureSources, retextureReplacements); break;
    case 44: record::ReadIndexMap(in, indexMapA); break;
    case 45: record::ReadIndexMap(in, indexMapB); break;
    // Opcode 62 fills slot 2.
    case 60: case 61: case 62: case 63: case 64: extraModels[opcode - 60] = in.ReadSmartLarge(); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus DirectModelDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: modelId = in.ReadSmartLarge(); break;
    case 2: id2 = in.ReadSmartLarge(); break;
    // 128 is the neutral scale: 192 gives 1.5.
    case 4: scaleA = float(in.ReadU16()) / 128.0f; break;
    case 5: scaleB = float(in.ReadU16()) / 128.0f; break;
    // Degrees to radians: 90 gives about 1.571.
    case 6: rotation = float(in.ReadU16()) * 0.017453292f; break;
    // Centred on the default, so a byte of 0 gives 64 and the range is -64 to 191.
    case 7: adjust = int16_t(in.ReadS8() + 64); break;
    // The unused byte is still consumed, to keep the reader aligned with the next opcode.
    case 8: in.Skip(1); break;
    case 9:
        // Opcodes 9, 15 and 16 set the same mode and differ only in where the value comes from;
        // the last one read wins.
        mode = 3;
        modeValue = 0x2020;
        break;
    case 10: flag10 = true; break;
    case 15:
        mode = 3;
        modeValue = in.ReadU16();
        break;
    case 16:
        mode = 3;
        modeValue = int32_t(in.ReadU32());
        break;
    case 40: record::ReadRecolourPairs(in, recolourSources, recolourReplacements); break;
    case 41: record::ReadRecolourPairs(in, retextureSources, retextureReplacements); break;
    case 44: case 45: in.Skip(2); break;
    case 46: flag46 = false; break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

} // namespace hvn
