#pragma once

#include "archive/PrefetchSource.h"

namespace hvn {

class ArchiveStore;

// The background prefetch's view of a live archive store: its indexes, its prefetch requests,
// its disk cache's group states and its worker's connection. Main thread only.
class StorePrefetchSource final : public PrefetchSource {
public:
    explicit StorePrefetchSource(ArchiveStore& store)
        : m_store(store)
    {
    }

    bool HasMasterIndex() override;
    ArchiveStatus RequireIndex(ArchiveHandle& handle) override;
    std::span<const uint32_t> GroupIds(uint32_t archive) override;
    int64_t IndexTotalSize(uint32_t archive) override;
    ArchiveStatus PrefetchGroup(ArchiveHandle& handle, uint32_t group, bool& sent) override;
    bool CacheReady(uint32_t archive) override;
    GroupCacheState CacheState(uint32_t archive, uint32_t group) override;
    void SetMissingCount(uint32_t archive, int32_t missing) override;
    bool HasConnection() override;
    uint32_t ReceivedBytes() override;

private:
    ArchiveStore& m_store;
};

} // namespace hvn
