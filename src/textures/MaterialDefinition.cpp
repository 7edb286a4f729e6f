/*
 * Decodes one material record from bytes into a MaterialDefinition. The first byte picks one of
 * two layouts, and each decoder reads flag words that announce which optional fields follow.
 * Nothing in the stream marks a field's position, so the reads must keep exactly this order: one
 * read too many or too few shifts every later field. The small readers at the top serve both
 * layouts.
 */
#include "textures/MaterialDefinition.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

bool Bit(uint32_t word, int bit)
{
    return ((word >> bit) & 1u) != 0;
}

float ReadRate(PacketBuffer& in)
{
    return float(in.ReadS16()) * kMaterialRateScale;
}

void ReadWrap(PacketBuffer& in, MaterialDefinition& d)
{
    const uint8_t wrap = in.ReadU8();
    // Bits 0 to 2 are the U mode and bits 3 to 5 the V mode: 0x0A gives U 2 and V 1. The top two
    // bits are ignored.
    d.wrapU = WrapModeFromBits(wrap & 7);
    d.wrapV = WrapModeFromBits((wrap >> 3) & 7);
}

// value80000 and the four values that follow it; the first two are kept as reciprocals.
void ReadValue80000(PacketBuffer& in, MaterialDefinition& d)
{
    d.value80000 = int32_t(in.ReadU32());
    // A stored 4 is kept as 0.25.
    d.inverseA = 1.0f / in.ReadF32();
    d.inverseB = 1.0f / in.ReadF32();
    d.valueC = in.ReadF32();
    d.valueD = in.ReadF32();
}

void ReadBlend(PacketBuffer& in, MaterialDefinition& d)
{
    d.blendMode = BlendModeFromByte(in.ReadU8());
    // Only the masked mode is followed by an alpha byte.
    if (d.blendMode == BlendMode::Masked)
        d.alphaByte = in.ReadU8();
}

void DecodeExtended(PacketBuffer& in, MaterialDefinition& d)
{
    const uint32_t f = in.ReadU32();
    d.flagBit0 = Bit(f, 0);
    d.flagBit2 = Bit(f, 2);
    d.flagBit3 = Bit(f, 3);
    d.extFlag10 = Bit(f, 10);
    d.flagBit21 = Bit(f, 21);
    d.flagBit20 = Bit(f, 20);
    for (int slot = 0; slot < 3; ++slot) {
        // Bits 5, 6 and 7 announce slots 0, 1 and 2: with 0x60 set, slots 0 and 1 are read and
        // slot 2 keeps its values.
        if (Bit(f, 5 + slot)) {
            d.altTextureSizes[slot] = MaterialSizeFromCode(in.ReadU8());
            d.altTextureIds[slot] = int32_t(in.ReadU32());
        }
    }
    // From here the fields follow stream order, not bit order: bits 18 and 19 come before 12.
    if (Bit(f, 18))
        d.value40000 = int32_t(in.ReadU32());
    if (Bit(f, 19))
        ReadValue80000(in, d);
    if (Bit(f, 12))
        d.scalar1000 = in.ReadF32();
    if (Bit(f, 13))
        d.scalar2000 = in.ReadF32();
    if (Bit(f, 14))
        d.scalar4000 = in.ReadF32();
    if (Bit(f, 15))
        d.value8000 = int32_t(in.ReadU32());
    // Bit 6 also announced texture slot 1 above.
    if (Bit(f, 6))
        d.scalar40 = in.ReadF32();
    if (Bit(f, 11)) {
        for (float& value : d.triple)
            value = in.ReadF32();
    }
    if (Bit(f, 16))
        d.scalar10000 = in.ReadF32();
    if (Bit(f, 17))
        d.scalar20000 = in.ReadF32();
    if (Bit(f, 8))
        d.rateA = ReadRate(in);
    if (Bit(f, 9))
        d.rateB = ReadRate(in);
    ReadWrap(in, d);
    d.textureMode = TextureModeFromByte(in.ReadU8(), 1);
    d.visibilityRule = VisibilityRuleFromByte(in.ReadU8());
    ReadBlend(in, d);
    d.colourHsl = in.ReadU16();
    // A trailing byte that nothing reads.
    in.Skip(1);
}

void DecodeLegacy(PacketBuffer& in, MaterialDefinition& d)
{
    d.textureSize = MaterialSizeFromCode(in.ReadU8());
    in.Skip(1);
    const uint32_t a = in.ReadU32();
    d.hasPrimary = Bit(a, 0);
    d.hasSecondaryA = Bit(a, 1);
    d.legacyFlag2 = Bit(a, 2);
    d.hasSecondaryB = Bit(a, 3);
    d.hasCubeMap = Bit(a, 4);
    // Both flags share one id, read once even when both are set.
    if (d.hasPrimary || d.hasCubeMap)
        d.primaryTextureId = int32_t(in.ReadU32());
    if (d.hasSecondaryB || d.hasSecondaryA)
        d.secondaryTextureId = int32_t(in.ReadU32());
    ReadWrap(in, d);
    const uint32_t b = in.ReadU32();
    d.flagBit0 = Bit(b, 0);
    d.legacyFlagB1 = Bit(b, 1);
    d.flagBit2 = Bit(b, 2);
    d.flagBit3 = Bit(b, 3);
    d.flagBit20 = Bit(b, 20);
    d.flagBit21 = Bit(b, 21);
    if (Bit(b, 18))
        d.value40000 = int32_t(in.ReadU32());
    if (Bit(b, 19))
        ReadValue80000(in, d);
    // One bit announces two floats here, whereas the extended layout has a bit for scalar1000
    // alone.
    if (Bit(b, 4)) {
        d.scalar1000 = in.ReadF32();
        d.legacyScalar = in.ReadF32();
    }
    // This float depends on bit 1 of the first flag word, not on the second word.
    if (d.hasSecondaryA)
        d.scalar2000 = in.ReadF32();
    d.legacyMarker = in.ReadU8() == 1;
    d.textureMode = TextureModeFromByte(in.ReadU8(), 1);
    ReadBlend(in, d);
    if (Bit(b, 11)) {
        for (float& value : d.triple)
            value = in.ReadF32();
    }
    const uint8_t c = in.ReadU8();
    if (Bit(c, 0))
        d.rateA = ReadRate(in);
    if (Bit(c, 1))
        d.rateB = ReadRate(in);
    // Any byte but 1 ends the record here, leaving the block fields and colourHsl as they came in.
    if (in.ReadU8() != 1)
        return;
    d.legacyBlockPresent = 1;
    d.legacyBlockKind = in.ReadS8();
    // A signed byte, a 32-bit value and three bytes that nothing reads.
    in.Skip(1 + 4 + 3);
    d.legacyRuleFlag = in.ReadU8() == 1;
    d.legacyTierOff = in.ReadU8() == 1;
    d.legacyByteB = in.ReadU8();
    d.legacyByteC = in.ReadU8();
    d.colourHsl = in.ReadU16();
}

} // namespace

bool MaterialDefinition::Decode(MaterialDefinition& definition, int32_t fileId, std::span<const uint8_t> bytes)
{
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    // Decoding works on a copy, so a failure leaves the caller's definition untouched, and fields
    // the bytes do not announce keep the caller's values.
    MaterialDefinition decoded = definition;
    decoded.altLayout = in.ReadU8() != 0 ? 1 : 0;
    if (decoded.altLayout != 0)
        DecodeExtended(in, decoded);
    else
        DecodeLegacy(in, decoded);
    // One check after all reads decides whether the copy is used.
    if (in.HasError())
        return false;
    decoded.id = fileId;
    decoded.loaded = 1;
    definition = decoded;
    return true;
}

} // namespace hvn
