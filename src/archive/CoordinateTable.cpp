/*
 * Turns a table file into a vector of entries: the announced count is checked against the data's
 * length first, then the entries are filled in place.
 */
#include "archive/CoordinateTable.h"

#include "core/PacketBuffer.h"

namespace hvn {

bool DecodeCoordinateTable(std::span<const uint8_t> data, std::vector<CoordinateEntry>& entries)
{
    PacketBuffer reader = PacketBuffer::View(data.data(), data.size());
    const uint16_t count = reader.ReadU16();
    // Checked before sizing the vector, so a count the data cannot hold allocates nothing.
    constexpr size_t EntryBytes = 7;
    // The error test comes first: with under two bytes, `data.size() - 2` would wrap to a huge
    // number. A count of 3 needs 21 bytes here.
    if (reader.HasError() || data.size() - 2 < size_t(count) * EntryBytes) {
        entries.clear();
        return false;
    }
    if (entries.size() != count)
        entries = std::vector<CoordinateEntry>(count);
    for (CoordinateEntry& entry : entries) {
        const UnpackedCoordinate position = UnpackCoordinate(reader.ReadU32());
        entry.level = position.level;
        entry.x = position.x;
        entry.y = position.y;
        entry.value = int32_t(reader.ReadU16());
        entry.flag = reader.ReadU8() == 1;
    }
    if (reader.HasError()) {
        entries.clear();
        return false;
    }
    return true;
}

} // namespace hvn
