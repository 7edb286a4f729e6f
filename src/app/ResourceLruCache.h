#pragma once

#include "app/StartupHolders.h"
#include "core/LruCache.h"

#include <cstdint>

namespace hvn {

class ArchiveStore;

// The application's cache of shared resources that the renderer's users keep between frames: up
// to 64 entries, least recently used first out; the tick drops those idle for 1,500 ticks that
// only the cache still holds. Made with the renderer and replaced whole when it is made again.
//
// Main thread only.
class ResourceLruCache {
public:
    static constexpr int32_t kBudget = 64;
    static constexpr uint64_t kIdleTicks = 1500;

    explicit ResourceLruCache(ArchiveStore* store) : entries(kBudget), m_store(store) {}

    // One tick: drops the entries idle for kIdleTicks that nobody else holds.
    void Age() { entries.ExpireIdle(kIdleTicks); }
    [[nodiscard]] ArchiveStore* Store() const { return m_store; }

    LruCache<HeldObject, kBudget> entries;

private:
    ArchiveStore* m_store;
};

} // namespace hvn
