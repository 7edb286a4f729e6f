#pragma once

#include "definitions/DefinitionGroupIndex.h"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace hvn {

class GoalDefinition;
template <typename T>
class TypedDefinitionManager;

using ObjectiveManager = TypedDefinitionManager<GoalDefinition>;

// The objective id lists scripts walk: objectives still open on a day, by category, by category
// and subcategory, and those that name a given objective among their nested requirements. Each
// list is made on its first request by visiting the ids 0 .. entry count - 1 and kept: only the
// open list is made again, when the day it was made for is over. An objective counts when its
// record is loaded and it is not hidden; a record still on its way is left out of the list made
// then (and, but for the open list and the category lists, for good).
//
// The category lists are the definition group index's lists of the objective type (the category
// is the group, the hidden flag the exclusion): a category list made while one of the type's
// records was still loading is answered but not kept, and neither is a subcategory list narrowed
// from it, so the next request makes both again with that record in.
//
// Elsewhere the open list goes by DatedDefinitionList, the category lists by
// CategoryDefinitionList and the lists by nested objective by DefinitionKeyIndex.
//
// Main thread only.
class ObjectiveLists {
public:
    using Ids = std::vector<int32_t>;

    // Objectives whose last day is after `day`; made again whenever `day` differs from the day
    // the list was made for.
    const Ids& OpenOn(const ObjectiveManager& manager, int32_t day);
    // Objectives of the category.
    const Ids& ByCategory(const ObjectiveManager& manager, int32_t category);
    // The category's list narrowed to the subcategory, in the same order.
    const Ids& BySubcategory(const ObjectiveManager& manager, int32_t category, int32_t subcategory);
    // Objectives with a nested-objective progress entry whose first id is `id`, once per such
    // entry: an objective that names `id` twice is listed twice.
    const Ids& ByListedValue(const ObjectiveManager& manager, int32_t id);

    // How many lists have been made, for tests.
    [[nodiscard]] uint64_t BuildCount() const { return m_builds; }

private:
    std::optional<int32_t> m_openDay;
    Ids m_open;
    DefinitionGroupIndex m_byCategory;
    // The category list last answered, which may be one the index did not keep.
    DefinitionGroupIndex::List m_category;
    std::unordered_map<uint64_t, Ids> m_bySubcategory;
    // The subcategory list last answered without being kept.
    Ids m_unkeptSubcategory;
    std::unordered_map<int32_t, Ids> m_byListedValue;
    uint64_t m_builds = 0;
};

// The list of definition ids that the last list-making operation made current, and the place of
// the walk through it. The list is a copy: a list made again later does not move under a walk.
//
// Main thread only.
class DefinitionListCursor {
public:
    // Makes ids the current list and starts its walk.
    void Set(std::span<const int32_t> ids)
    {
        m_ids.assign(ids.begin(), ids.end());
        m_next = 0;
    }
    // Starts the walk again; answers the list's length.
    int32_t Restart()
    {
        m_next = 0;
        return int32_t(m_ids.size());
    }
    // The id at the walk's place, which moves on; -1 once the list is walked.
    int32_t Next() { return m_next < m_ids.size() ? m_ids[m_next++] : -1; }

    [[nodiscard]] std::span<const int32_t> Ids() const { return m_ids; }
    [[nodiscard]] size_t NextIndex() const { return m_next; }

private:
    std::vector<int32_t> m_ids;
    size_t m_next = 0;
};

} // namespace hvn
