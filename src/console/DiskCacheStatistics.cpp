/*
 * Forwards the overlay's readings to the SQLite cache manager; the activity it reports is the
 * manager's count of queued requests.
 */
#include "console/DiskCacheStatistics.h"

#include "archive/SqlCacheManager.h"

namespace hvn {

uint64_t SqlCacheStatistics::TotalSize() const
{
    return m_cache.TotalSize();
}

void SqlCacheStatistics::QueueLengths(int32_t& first, int32_t& second) const
{
    m_cache.QueueLengths(first, second);
}

uint64_t SqlCacheStatistics::TakeActivityCount()
{
    return m_cache.TakeQueuedRequestCount();
}

} // namespace hvn
