#pragma once

#include "core/PacketBuffer.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class String;

// A world position as records pack it: level bits 28-29, x bits 14-27, z bits 0-13.
struct WorldPosition {
    int32_t level = -1;
    int32_t x = 0;
    int32_t z = 0;

    friend bool operator==(const WorldPosition&, const WorldPosition&) = default;
};

// Shared readers of the value shapes that several record classes use. Each is bounded: a count
// whose entries cannot fit in the bytes left sets the buffer's error flag (the record is then
// rejected) and changes nothing.
namespace record {

// True when count entries of entryBytes each fit in the bytes left; otherwise sets the error flag.
// Inline: short records check a count or two each.
[[nodiscard]] inline bool CountFits(PacketBuffer& in, uint64_t count, uint64_t entryBytes)
{
    if (in.HasError() || count * entryBytes > in.Remaining()) {
        in.SetError();
        return false;
    }
    return true;
}
// A u16 where 0xFFFF stands for -1.
[[nodiscard]] int32_t ReadId16(PacketBuffer& in);
// A marker byte: 0 is followed by a text; any other marker clears the text.
void ReadOptionalText(PacketBuffer& in, String& target);
[[nodiscard]] WorldPosition ReadPackedPosition(PacketBuffer& in);
[[nodiscard]] WorldPosition UnpackPosition(uint32_t packed);
// A u16 mask: the array gets one entry per bit up to the highest set bit; a set bit holds the
// running index of set bits, a clear bit `clear`. Mask 0 empties the array.
void ReadIndexMap(PacketBuffer& in, Vector<int32_t>& target);
void ReadIndexMap(PacketBuffer& in, Vector<uint8_t>& target);
// A count (u8), then count pairs {u16 source, u16 replacement} into two parallel arrays.
void ReadRecolourPairs(PacketBuffer& in, Vector<uint16_t>& sources, Vector<uint16_t>& replacements);

// The variant block: variable-bit id (id16), variable id (id16), in the long form a default entry
// (id16, else -1), a count (u8 or smart), then count + 1 entries (id16). The table holds the
// entries, then the default. The count is checked against the bytes left.
enum class VariantForm : uint8_t { Short, Long };
enum class VariantCount : uint8_t { Byte, Smart };
void ReadVariantBlock(PacketBuffer& in, VariantForm form, VariantCount countShape, int32_t& variableBitId,
                      int32_t& variableId, Vector<int32_t>& table);

} // namespace record
} // namespace hvn
