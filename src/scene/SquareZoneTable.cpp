/*
 * Decodes a square's run-length file into 64 zone values and caches the tables by square. Get
 * looks in the cache first and fetches and decodes only on a miss.
 */
#include "scene/SquareZoneTable.h"

#include "archive/ArchiveStore.h"
#include "core/HeapShared.h"

namespace hvn {

SquareZoneTable SquareZoneTable::Decode(const uint8_t* bytes, size_t size)
{
    SquareZoneTable table;
    size_t read = 0;
    int32_t entry = 0;
    int32_t runs = 0;
    int32_t last = 0;
    while (entry < 64 && size - read >= 3) {
        const int32_t value = int32_t((uint32_t(bytes[read]) << 16) | (uint32_t(bytes[read + 1]) << 8) | bytes[read + 2]);
        read += 3;
        ++runs;
        last = value;
        int32_t end = 64;
        // An entry of 60 with a length byte of 10 gives end 70; the loop below stops at 64, and so
        // does the outer one.
        if (read < size)
            end = entry + bytes[read++];
        if (end == entry)
            continue;
        for (int32_t i = entry; i < end && i < 64; ++i)
            table.values[size_t(i)] = value;
        entry = end;
    }
    // The bytes 0, 0, 5 alone are one run, so all entries and uniform become 5. An empty file has
    // no run and gives 0.
    table.uniform = runs < 2 ? last : -1;
    return table;
}

ArchiveStatus SquareZoneTableCache::Get(SharedPtr<SquareZoneTable>& out, int32_t squareX, int32_t squareZ)
{
    const uint64_t key = uint64_t(uint32_t(squareX) | (uint32_t(squareZ) << 7));
    if (SharedPtr<SquareZoneTable> cached = entries.Find(key)) {
        out = cached;
        return ArchiveStatus::Ready;
    }
    if (m_store == nullptr || m_archive == nullptr)
        return ArchiveStatus::NotFound;
    DataBlockRef data;
    const ArchiveStatus status = m_store->FetchFile(data, *m_archive, kGroup, uint32_t(key), 1, FetchUrgent);
    // Pending and NotFound leave before Put, so a later call asks the store again.
    if (status != ArchiveStatus::Ready)
        return status;
    SharedPtr<SquareZoneTable> table =
        MakeHeapShared<SquareZoneTable>(data ? SquareZoneTable::Decode(data->Data(), data->Size())
                                             : SquareZoneTable::Decode(nullptr, 0));
    entries.Put(table, key);
    out = table;
    return ArchiveStatus::Ready;
}

} // namespace hvn
