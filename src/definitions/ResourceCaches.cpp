/*
 * Builds and maintains the resource caches that sit beside the definitions of certain types.
 * MakeFrontEndMembers chooses the sets for a type number, each with a cache and, for some, a list
 * of builds in flight. Clearing reaches both parts of every set, while ageing touches the caches
 * alone.
 */
#include "definitions/ResourceCaches.h"

namespace hvn {

SharedRef<DerivedResource> OrderedResourceCache::Find(uint64_t key)
{
    // The cast to a signed key is one to one, so distinct keys stay distinct; Put must use the
    // same cast for its entries to be found.
    auto* entry = m_cache.Touch(int64_t(key));
    return entry != nullptr ? entry->ref : SharedRef<DerivedResource>();
}

const SharedRef<DerivedResource>* OrderedResourceCache::FindReference(uint64_t key)
{
    auto* entry = m_cache.Touch(int64_t(key));
    return entry != nullptr ? &entry->ref : nullptr;
}

void OrderedResourceCache::Put(const SharedRef<DerivedResource>& value, uint64_t key)
{
    (void)m_cache.Insert(int64_t(key), value);
}

size_t OrderedResourceCache::Size() const
{
    // Counts by visiting every entry, so the cost grows with the size of the cache.
    size_t n = 0;
    m_cache.ForEachByRecency([&n](const auto&) { ++n; });
    return n;
}

void ResourceSet::Clear()
{
    inFlight.Clear();
    // A default-made set has no cache, so the pointer is checked first.
    if (cache)
        cache->Clear();
}

void FrontEndMembers::ClearResources()
{
    for (ResourceSet& set : resources)
        set.Clear();
}

void FrontEndMembers::AgeResources(uint32_t age)
{
    for (ResourceSet& set : resources)
        if (set.cache)
            set.cache->AgeOut(age);
}

namespace {

// N sets the node storage and `budget` the limit on what is kept; the two may differ. Leaving
// inFlight at 0 marks the set as keeping no list of builds.
template <size_t N>
ResourceSet Fixed(int32_t budget, size_t inFlight = 0)
{
    ResourceSet set;
    set.cache = std::make_unique<FixedResourceCache<N>>(budget);
    set.hasInFlight = inFlight != 0;
    set.inFlight.Reserve(inFlight);
    return set;
}

} // namespace

// The order of the push_back calls fixes each set's index: for type 9 the 128-entry set is at 0
// and the 16-entry set at 1.
FrontEndMembers MakeFrontEndMembers(uint32_t type)
{
    FrontEndMembers members;
    switch (type) {
    case 6:
        members.resources.push_back(Fixed<1024>(1024, 1024));
        break;
    case 9:
        members.resources.push_back(Fixed<128>(128, 128));
        members.resources.push_back(Fixed<16>(16, 16));
        break;
    case 10:
        // The budget, not the node storage, limits the entries.
        members.resources.push_back(Fixed<368>(10, 10));
        break;
    case 12:
        members.resources.push_back(Fixed<256>(256));
        members.resources.push_back(Fixed<256>(256));
        break;
    case 13:
        members.resources.push_back(Fixed<64>(64));
        break;
    case 29: {
        // Assembled by hand because Fixed can only make a FixedResourceCache, and this type takes
        // the ordered one.
        ResourceSet set;
        set.cache = std::make_unique<OrderedResourceCache>(4);
        set.hasInFlight = true;
        set.inFlight.Reserve(4);
        members.resources.push_back(std::move(set));
        break;
    }
    case 34:
        members.resources.push_back(Fixed<256>(256));
        break;
    case 36:
        // No budget: sprites leave only when aged out or cleared.
        members.resources.push_back(Fixed<128>(0));
        members.deviceTracked = true;
        break;
    case 46:
    case 72:
    case 83:
        members.resources.push_back(Fixed<32>(32));
        break;
    default:
        break;
    }
    return members;
}

} // namespace hvn
