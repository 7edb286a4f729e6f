#pragma once

#include "core/KeyedRefVector.h"
#include "core/LruCache.h"
#include "core/SharedPtr.h"
#include "definitions/OrderedLruCache.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class ConfigDefinitions;
class DefinitionTypeManager;

// Base of the objects built from definitions (models, sprites, option sets) that a type manager
// keeps for their builders. The builders live in the asset libraries and derive their results
// from this.
class DerivedResource {
public:
    virtual ~DerivedResource() = default;
};

// The builds under way, by key: the requests that will fill the cache.
using InFlightBuilds = KeyedRefVector<DerivedResource>;
using InFlightBuild = InFlightBuilds::Entry;

// A cache of derived resources under 64-bit keys, least recently used first, with an optional
// budget (0: no budget, entries leave only through AgeOut and Clear).
//
// Main thread only.
class ResourceCache {
public:
    virtual ~ResourceCache() = default;
    // The resource of the key, made the most recent; empty on a miss.
    [[nodiscard]] virtual SharedRef<DerivedResource> Find(uint64_t key) = 0;
    // Find without the copy: the cached reference (made the most recent), or null on a miss. The
    // pointer stays valid until the next call that puts or drops entries. The requesters' cache
    // hit copies it straight into the caller's handle.
    [[nodiscard]] virtual const SharedRef<DerivedResource>* FindReference(uint64_t key) = 0;
    // Stores the resource as the most recent, evicting the least recently used while over budget.
    virtual void Put(const SharedRef<DerivedResource>& value, uint64_t key) = 0;
    // Drops every entry; the budget is whole again and the tick keeps its value.
    virtual void Clear() = 0;
    // Advances the tick, then drops the entries idle for at least `age` ticks that only the
    // cache holds.
    virtual void AgeOut(uint32_t age) = 0;
    [[nodiscard]] virtual size_t Size() const = 0;
    [[nodiscard]] virtual int32_t Remaining() const = 0;
    [[nodiscard]] virtual uint64_t Tick() const = 0;
};

// The cache of a resource set with its node storage inside: N nodes before the heap is used.
template <size_t N>
class FixedResourceCache final : public ResourceCache {
public:
    explicit FixedResourceCache(int32_t budget) : m_cache(budget) {}
    [[nodiscard]] SharedRef<DerivedResource> Find(uint64_t key) override { return m_cache.Find(key); }
    [[nodiscard]] const SharedRef<DerivedResource>* FindReference(uint64_t key) override
    {
        return m_cache.FindReference(key);
    }
    void Put(const SharedRef<DerivedResource>& value, uint64_t key) override { m_cache.Put(value, key); }
    void Clear() override { m_cache.Clear(); }
    void AgeOut(uint32_t age) override { m_cache.ExpireIdle(age); }
    [[nodiscard]] size_t Size() const override { return m_cache.Size(); }
    [[nodiscard]] int32_t Remaining() const override { return m_cache.Remaining(); }
    [[nodiscard]] uint64_t Tick() const override { return m_cache.Stamp(); }

private:
    LruCache<DerivedResource, N> m_cache;
};

// The ordered variant (keys kept in a tree), used where the builders walk keys in order.
class OrderedResourceCache final : public ResourceCache {
public:
    explicit OrderedResourceCache(uint32_t budget) : m_cache(budget) {}
    [[nodiscard]] SharedRef<DerivedResource> Find(uint64_t key) override;
    [[nodiscard]] const SharedRef<DerivedResource>* FindReference(uint64_t key) override;
    void Put(const SharedRef<DerivedResource>& value, uint64_t key) override;
    void Clear() override { m_cache.Clear(); }
    void AgeOut(uint32_t age) override { m_cache.AgeOut(age); }
    [[nodiscard]] size_t Size() const override;
    [[nodiscard]] int32_t Remaining() const override { return m_cache.Room(); }
    [[nodiscard]] uint64_t Tick() const override { return m_cache.Tick(); }

private:
    OrderedLruCache<DerivedResource> m_cache;
};

// One resource cache and, when its builders keep one, the list of builds in flight.
struct ResourceSet {
    std::unique_ptr<ResourceCache> cache;
    bool hasInFlight = false;
    InFlightBuilds inFlight;

    // Releases the builds in flight (the list keeps its storage) and empties the cache.
    void Clear();
};

// What the registry adds to a type's manager right after making it: the resource sets of the
// types whose derived objects are cached beside their definitions, the registry for the types
// that reach back into it, the keep-options flag, the manager a type depends on, and whether its
// resources belong to the render device.
//
// Main thread only.
struct FrontEndMembers {
    std::vector<ResourceSet> resources;
    ConfigDefinitions* registry = nullptr;
    DefinitionTypeManager* linked = nullptr;
    bool keepOptions = true;
    // The resources are objects of the render device: a device reset drops them (and only them).
    bool deviceTracked = false;

    void ClearResources();
    void AgeResources(uint32_t age);
};

// The members of a type as the registry builds them; empty for a type without extras.
[[nodiscard]] FrontEndMembers MakeFrontEndMembers(uint32_t type);

} // namespace hvn
