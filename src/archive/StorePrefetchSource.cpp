/*
 * Answers the background prefetch's questions from the archive store, the disk cache manager and
 * worker it hands out, and the network counters. It keeps no answers between calls. A missing
 * index, cache manager or worker gives an empty, zero, false or Unknown answer.
 */
#include "archive/StorePrefetchSource.h"

#include "archive/ArchiveStore.h"
#include "archive/QuillWorker.h"
#include "net/NetStats.h"

namespace hvn {

bool StorePrefetchSource::HasMasterIndex()
{
    return m_store.HasMasterIndex();
}

ArchiveStatus StorePrefetchSource::RequireIndex(ArchiveHandle& handle)
{
    return m_store.RequireIndex(handle);
}

std::span<const uint32_t> StorePrefetchSource::GroupIds(uint32_t archive)
{
    // An index that is not loaded gives the same empty span as one without groups; the status from
    // RequireIndex tells them apart.
    const ArchiveIndex* index = m_store.Index(archive);
    return index ? index->GroupIds() : std::span<const uint32_t> {};
}

int64_t StorePrefetchSource::IndexTotalSize(uint32_t archive)
{
    const ArchiveIndex* index = m_store.Index(archive);
    return index ? index->TotalSize() : 0;
}

ArchiveStatus StorePrefetchSource::PrefetchGroup(ArchiveHandle& handle, uint32_t group, bool& sent)
{
    return m_store.PrefetchGroup(handle, group, sent);
}

bool StorePrefetchSource::CacheReady(uint32_t archive)
{
    SqlCacheManager* cache = m_store.CacheManager();
    return cache && cache->IsOpenAndVerified(archive);
}

GroupCacheState StorePrefetchSource::CacheState(uint32_t archive, uint32_t group)
{
    SqlCacheManager* cache = m_store.CacheManager();
    return cache ? cache->StateOf(archive, int32_t(group)) : GroupCacheState::Unknown;
}

void StorePrefetchSource::SetMissingCount(uint32_t archive, int32_t missing)
{
    // Without a cache manager the count is dropped.
    if (SqlCacheManager* cache = m_store.CacheManager())
        cache->SetMissingCount(archive, missing);
}

bool StorePrefetchSource::HasConnection()
{
    const std::shared_ptr<QuillWorker>& worker = m_store.Worker();
    return worker && worker->HasConnection();
}

// A total going from 4294967290 to 4294967306 is answered as 4294967290 and then 10; the 32-bit
// difference is still 16.
uint32_t StorePrefetchSource::ReceivedBytes()
{
    // Only the low 32 bits take part; the rate takes differences modulo 2^32.
    return uint32_t(NetStats::Instance().bytesReceived.load(std::memory_order_relaxed));
}

} // namespace hvn
