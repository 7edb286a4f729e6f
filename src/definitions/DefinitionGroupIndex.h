#pragma once

#include "archive/ArchiveStatus.h"
#include "definitions/TypedDefinitionManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {

// The reverse index client scripts enumerate a group of definitions with: per (type, group key)
// the ascending ids of that type's definitions whose group field equals the key. A list is built
// on its first request by fetching every id of the type and is kept for the process's lifetime.
//
// A list built while some definition of the type was still loading (Pending) is answered but not
// kept: caching it would leave those definitions out of their group for good, so the next
// request builds it again.
//
// Main thread only (client scripts run on it).
class DefinitionGroupIndex {
public:
    using List = std::shared_ptr<const std::vector<int32_t>>;

    // What the index reads of one loaded definition.
    struct Membership {
        int32_t group = -1;
        // The definition takes part in no group enumeration.
        bool excluded = false;
    };

    // The one index of the process.
    [[nodiscard]] static DefinitionGroupIndex& Instance();

    // The ids of type `type` (its manager is `manager`) whose membership, as `read` answers it
    // for a definition (const T&) -> Membership, has the group `key` and is not excluded. Lists
    // are keyed by type too, so two types asked for the same key keep their own lists.
    template <typename T, typename Read>
    [[nodiscard]] List Find(uint32_t type, int32_t key, const TypedDefinitionManager<T>& manager, Read&& read)
    {
        if (List cached = Cached(type, key))
            return cached;
        auto list = std::make_shared<std::vector<int32_t>>();
        bool complete = true;
        const uint32_t count = manager.EntryCount();
        for (uint32_t id = 0; id < count; ++id) {
            ArchiveStatus status = ArchiveStatus::NotFound;
            const SharedRef<T>& definition = *manager.Get(int32_t(id), &status);
            if (status == ArchiveStatus::Pending) {
                complete = false;
                continue;
            }
            if (status != ArchiveStatus::Ready || !definition)
                continue;
            const Membership membership = read(*definition);
            if (!membership.excluded && membership.group == key)
                list->push_back(int32_t(id));
        }
        if (complete)
            m_lists.emplace(std::make_pair(type, key), list);
        return list;
    }

    // Whether the list of (type, key) is kept: the next Find answers it without fetching.
    [[nodiscard]] bool Holds(uint32_t type, int32_t key) const { return Cached(type, key) != nullptr; }
    // The number of lists kept.
    [[nodiscard]] size_t Size() const { return m_lists.size(); }
    // Forgets every list (a test, or a registry that was built again from other archives).
    void Clear() { m_lists.clear(); }

private:
    [[nodiscard]] List Cached(uint32_t type, int32_t key) const;

    std::map<std::pair<uint32_t, int32_t>, List> m_lists;
};

} // namespace hvn
