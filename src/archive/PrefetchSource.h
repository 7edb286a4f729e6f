#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/SqlCacheManager.h"

#include <cstdint>
#include <span>

namespace hvn {

struct ArchiveHandle;

// What the background prefetch needs of the archive store, its disk cache and its transport.
// `StorePrefetchSource` answers it from a live `ArchiveStore`; the prefetch itself knows nothing
// else of them. Main thread only.
class PrefetchSource {
public:
    virtual ~PrefetchSource() = default;

    [[nodiscard]] virtual bool HasMasterIndex() = 0;
    [[nodiscard]] virtual ArchiveStatus RequireIndex(ArchiveHandle& handle) = 0;
    // The group ids and sizes of an archive whose index is Ready.
    [[nodiscard]] virtual std::span<const uint32_t> GroupIds(uint32_t archive) = 0;
    [[nodiscard]] virtual int64_t IndexTotalSize(uint32_t archive) = 0;
    // Makes sure a group is in the disk cache; `sent` is set when a network request was made.
    [[nodiscard]] virtual ArchiveStatus PrefetchGroup(ArchiveHandle& handle, uint32_t group, bool& sent) = 0;

    // The disk cache exists and knows which groups of the archive it holds.
    [[nodiscard]] virtual bool CacheReady(uint32_t archive) = 0;
    [[nodiscard]] virtual GroupCacheState CacheState(uint32_t archive, uint32_t group) = 0;
    virtual void SetMissingCount(uint32_t archive, int32_t missing) = 0;

    // Whether the transport has a current connection, and the low 32 bits of the process-wide
    // count of bytes received on TCP streams.
    [[nodiscard]] virtual bool HasConnection() = 0;
    [[nodiscard]] virtual uint32_t ReceivedBytes() = 0;
};

} // namespace hvn
