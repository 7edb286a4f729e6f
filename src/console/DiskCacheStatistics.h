#pragma once

#include <cstdint>

namespace hvn {

class SqlCacheManager;

// What the disk-cache overlay reads of the archive cache: its size, the lengths of its two work
// queues and the activity counter that the cache raises and the overlay takes.
//
// TakeActivityCount: main thread; the others any thread.
class DiskCacheStatistics {
public:
    virtual ~DiskCacheStatistics() = default;
    [[nodiscard]] virtual uint64_t TotalSize() const = 0;
    virtual void QueueLengths(int32_t& first, int32_t& second) const = 0;
    // Answers the count and sets it to 0 in one step, so that no increase is lost.
    [[nodiscard]] virtual uint64_t TakeActivityCount() = 0;
};

// The archive store's SQLite cache: its incoming list and its work list are the two queues.
class SqlCacheStatistics final : public DiskCacheStatistics {
public:
    explicit SqlCacheStatistics(SqlCacheManager& cache)
        : m_cache(cache)
    {
    }
    [[nodiscard]] uint64_t TotalSize() const override;
    void QueueLengths(int32_t& first, int32_t& second) const override;
    [[nodiscard]] uint64_t TakeActivityCount() override;

private:
    SqlCacheManager& m_cache;
};

} // namespace hvn
