/*
 * Turns a square's environment file into a record and, for a square assembled zone by zone, sorts
 * the records of its source squares into a grid. The archive overload of Load only wraps
 * FetchEnvironmentRecord in a fetcher, so both overloads run the same logic. Throughout, an empty
 * pointer means that the file is still pending, and the caller has to call Load again. A request
 * with a zone map fills zoneGrid, one without fills record.
 */
#include "scene/SquareEnvironmentRequest.h"

#include "archive/ArchiveStore.h"
#include "core/HeapShared.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "scene/EnvironmentRecord.h"
#include "scene/ZoneSourceMap.h"

#include <vector>

namespace hvn {

SharedPtr<EnvironmentRecord> FetchEnvironmentRecord(ArchiveStore& store, ArchiveHandle& archive, int32_t squareX,
                                                    int32_t squareZ)
{
    DataBlockRef data;
    // Square (50, 50) gives 50 | 50 << 7 = 6450. The packing needs x below 128, or its upper bits
    // would run into those of z.
    const uint32_t group = uint32_t(squareX) | (uint32_t(squareZ) << 7);
    switch (store.FetchFile(data, archive, group, SquareEnvironmentRequest::kFile, 1, FetchNone)) {
    case ArchiveStatus::NotFound:
        return EnvironmentRecord::ProcessDefault();
    case ArchiveStatus::Pending:
        return SharedPtr<EnvironmentRecord>();
    case ArchiveStatus::Ready:
        break;
    }
    // Ready without a block decodes zero bytes instead of answering an empty pointer, which Load
    // would take for a pending file.
    if (!data)
        return EnvironmentRecord::DecodeShared(nullptr, 0);
    return EnvironmentRecord::DecodeShared(data->Data(), data->Size());
}

SquareEnvironmentRequest::SquareEnvironmentRequest(int32_t x, int32_t z, SharedPtr<ZoneSourceMap> map)
    : squareX(x)
    , squareZ(z)
    , zoneMap(std::move(map))
{
}

SharedPtr<SquareEnvironmentRequest> SquareEnvironmentRequest::Create(int32_t x, int32_t z, SharedPtr<ZoneSourceMap> map)
{
    return MakePooledShared<SquareEnvironmentRequest, PoolCapacity::kSquareEnvironmentRequest>(x, z, std::move(map));
}

ArchiveStatus SquareEnvironmentRequest::Load(ArchiveStore& store, ArchiveHandle& archive)
{
    return Load([&store, &archive](int32_t x, int32_t z) { return FetchEnvironmentRecord(store, archive, x, z); });
}

ArchiveStatus SquareEnvironmentRequest::Load(const Fetcher& fetch)
{
    if (!zoneMap) {
        record = fetch(squareX, squareZ);
        return record ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    }
    std::vector<SharedPtr<EnvironmentRecord>> found(zoneMap->sourceSquares.size());
    bool complete = true;
    for (size_t i = 0; i < found.size(); ++i) {
        found[i] = fetch(zoneMap->sourceSquares[i].x, zoneMap->sourceSquares[i].z);
        if (!found[i])
            complete = false;
    }
    if (!complete)
        return ArchiveStatus::Pending;
    SharedPtr<ZoneEnvironmentGrid> grid = MakeHeapShared<ZoneEnvironmentGrid>();
    const SharedPtr<EnvironmentRecord>& fallback = EnvironmentRecord::ProcessDefault();
    for (int32_t level = 0; level < 4; ++level) {
        for (int32_t row = 0; row < 8; ++row) {
            for (int32_t cell = 0; cell < 8; ++cell) {
                const ZoneSourceMap::ZoneSource& source = zoneMap->At(level, row + 1, cell + 1);
                // The index is checked as well as the level, so that a source outside the fetched
                // list gets the default record instead of reading past the end of found.
                const bool known = source.level != -1 && source.sourceIndex >= 0 && size_t(source.sourceIndex) < found.size();
                grid->levels[size_t(level)][size_t(row)][size_t(cell)] = known ? found[size_t(source.sourceIndex)] : fallback;
            }
        }
    }
    zoneGrid = grid;
    return ArchiveStatus::Ready;
}

} // namespace hvn
