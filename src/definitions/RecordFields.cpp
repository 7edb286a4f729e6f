/*
 * Reads value shapes shared by several record classes from a packet buffer into the caller's
 * variables. Counted shapes read their count first and check it against the bytes left before
 * touching the output, so a rejected record leaves the targets as they were.
 */
#include "definitions/RecordFields.h"

#include "core/PacketBuffer.h"
#include "core/String.h"

namespace hvn::record {

int32_t ReadId16(PacketBuffer& in)
{
    uint16_t value = in.ReadU16();
    return value == 0xFFFF ? -1 : int32_t(value);
}

void ReadOptionalText(PacketBuffer& in, String& target)
{
    (void)in.ReadVersionedString(target);
}

WorldPosition UnpackPosition(uint32_t packed)
{
    // The two top bits are masked away. For example, 320867456 unpacks to level 1, x 3200, z 3200.
    return { int32_t((packed >> 28) & 0x3), int32_t((packed >> 14) & 0x3fff), int32_t(packed & 0x3fff) };
}

WorldPosition ReadPackedPosition(PacketBuffer& in)
{
    return UnpackPosition(in.ReadU32());
}

namespace {

template <typename T>
void ReadIndexMapInto(PacketBuffer& in, Vector<T>& target, T clear)
{
    uint16_t mask = in.ReadU16();
    if (in.HasError())
        return;
    target.Clear();
    if (mask == 0)
        return;
    // Finds the length from the highest set bit; the zero test above guarantees that the loop
    // ends. Mask 0x16 (bits 1, 2 and 4) gives length 5 and, with clear value -1, the entries -1,
    // 0, 1, -1, 2.
    int length = 16;
    while ((mask & (1u << (length - 1))) == 0)
        --length;
    target.Resize(size_t(length));
    T running = 0;
    for (int bit = 0; bit < length; ++bit)
        target.Data()[bit] = (mask & (1u << bit)) != 0 ? running++ : clear;
}

} // namespace

void ReadIndexMap(PacketBuffer& in, Vector<int32_t>& target)
{
    ReadIndexMapInto<int32_t>(in, target, -1);
}

void ReadIndexMap(PacketBuffer& in, Vector<uint8_t>& target)
{
    ReadIndexMapInto<uint8_t>(in, target, 0xFF);
}

void ReadRecolourPairs(PacketBuffer& in, Vector<uint16_t>& sources, Vector<uint16_t>& replacements)
{
    uint8_t count = in.ReadU8();
    // Each pair takes 4 bytes, so a count of 3 needs 12 bytes left.
    if (!CountFits(in, count, 4))
        return;
    sources.Clear();
    replacements.Clear();
    sources.Resize(count);
    replacements.Resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        sources.Data()[i] = in.ReadU16();
        replacements.Data()[i] = in.ReadU16();
    }
}

void ReadVariantBlock(PacketBuffer& in, VariantForm form, VariantCount countShape, int32_t& variableBitId,
                      int32_t& variableId, Vector<int32_t>& table)
{
    int32_t bit = ReadId16(in);
    int32_t variable = ReadId16(in);
    int32_t fallback = form == VariantForm::Long ? ReadId16(in) : -1;
    uint32_t count = countShape == VariantCount::Byte ? in.ReadU8() : in.ReadSmart();
    // Widened to 64 bits before adding 1, so the largest count cannot wrap to 0 and pass the
    // check.
    if (!CountFits(in, uint64_t(count) + 1, 2))
        return;
    variableBitId = bit;
    variableId = variable;
    table.Clear();
    // One slot more than the entries read, for the default. A count of 3 reads four entries into
    // slots 0 to 3 and puts the default in slot 4.
    table.Resize(size_t(count) + 2);
    for (uint32_t i = 0; i <= count; ++i)
        table.Data()[i] = ReadId16(in);
    table.Data()[count + 1] = fallback;
}

} // namespace hvn::record
