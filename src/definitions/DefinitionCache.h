#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

// The cache variants a manager can own.
enum class DefinitionCacheKind : int32_t {
    None = 0,
    Lru = 1,
    Paged = 2,
    Preloaded = 3,
};

// The states of a cache that loads ahead (the paged cache and the preloaded table).
enum class DefinitionLoadState : int32_t { NotStarted = 0, Loading = 1, Loaded = 2 };

// The cache of one definition type, owned by its manager. Get answers at once with a pointer to a
// reference that the cache keeps (never null: the class's static empty reference when there is
// nothing to give) and writes NotFound, Pending or Ready through the optional status. A caller
// that keeps the definition copies the reference.
//
// Main thread only.
template <typename T>
class DefinitionCache {
public:
    virtual ~DefinitionCache() = default;

    [[nodiscard]] virtual ArchiveStatus Load() = 0;
    virtual void Clear() = 0;
    virtual void AgeOut(uint32_t maxAge) = 0;
    virtual void SetCapacity(uint32_t entries) = 0;
    [[nodiscard]] virtual bool IsLoaded() const = 0;
    [[nodiscard]] virtual uint32_t LoadProgress() const = 0;
    [[nodiscard]] virtual const SharedRef<T>* Get(int32_t id, ArchiveStatus* status) = 0;
    // A copy of the class's empty reference; the id is not used by the variants built here.
    [[nodiscard]] virtual SharedRef<T> EmptyRef(int32_t id) = 0;
};

} // namespace hvn
