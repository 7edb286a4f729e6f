/*
 * Decodes surface records one opcode per call; fields whose opcode is absent keep their defaults.
 */
#include "definitions/SurfaceDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/PaletteColour.h"
#include "definitions/RecordFields.h"

namespace hvn {

namespace {

// 0xFF00FF in the record means no colour.
uint32_t ReadPaletteColour(PacketBuffer& in)
{
    uint32_t rgb = in.ReadU24();
    // A failed read also gives 0, so no colour is made from missing bytes.
    if (in.HasError() || rgb == 0xFF00FF)
        return 0;
    return QuantiseRgbToPalette(rgb);
}

} // namespace

ArchiveStatus SurfaceDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: colour = ReadPaletteColour(in); break;
    // Opcodes 2 and 3 set the same id, and the later one wins.
    case 2: textureId = in.ReadU8(); break;
    case 3: textureId = record::ReadId16(in); break;
    case 7: secondaryColour = ReadPaletteColour(in); break;
    // The factor is 1/128, so 128 gives the default scale 1.0.
    case 9: textureScale = float(in.ReadU16()) * 0.0078125f; break;
    case 10: flagCleared10 = false; break;
    case 11: byteSetting11 = in.ReadU8(); break;
    case 12: flagSet12 = true; break;
    case 13: rawColour13 = int32_t(in.ReadU24()); break;
    // Stored times four: 16 gives the default 64, and 255 gives 1020.
    case 14: scaledByte14 = in.ReadU8() * 4; break;
    case 16: byteSetting16 = in.ReadU8(); break;
    case 20: value20 = in.ReadU16(); break;
    case 21: flag21 = in.ReadU8() != 0; break;
    case 22: value22 = in.ReadU16(); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

} // namespace hvn
