#include "console/DiskCacheStatistics.h"

#include "archive/SqlCacheManager.h"

namespace hvn {

uint64_t SqlCacheStatistics::TotalSize() const
{
    return m_cache.TotalSize();
}

void SqlCacheStatistics::QueueLengths(int32_t& first, int32_t& second) const
{
    // FIXME: the cache keeps its per-kind work counts behind its work mutex without an accessor.
    first = 0;
    second = 0;
}

uint64_t SqlCacheStatistics::TakeActivityCount()
{
    return m_cache.TakeQueuedRequestCount();
}

} // namespace hvn
