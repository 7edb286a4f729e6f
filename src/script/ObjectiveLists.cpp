#include "script/ObjectiveLists.h"

#include "definitions/GoalDefinition.h"
#include "definitions/TypedDefinitionManager.h"

namespace hvn {

namespace {

// The definition type of objectives.
constexpr uint32_t kObjectiveType = 85;

// The objective's record when it is loaded and not hidden; null otherwise.
const GoalDefinition* Listed(const ObjectiveManager& manager, uint32_t id)
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<GoalDefinition>* record = manager.Get(int32_t(id), &status);
    if (status != ArchiveStatus::Ready || record == nullptr || !*record || (*record)->disabled)
        return nullptr;
    return record->Get();
}

template <typename Keep>
void Fill(const ObjectiveManager& manager, ObjectiveLists::Ids& out, Keep keep)
{
    out.clear();
    for (uint32_t id = 0; id < manager.EntryCount(); ++id) {
        const GoalDefinition* goal = Listed(manager, id);
        if (goal != nullptr && keep(*goal))
            out.push_back(int32_t(id));
    }
}

} // namespace

const ObjectiveLists::Ids& ObjectiveLists::OpenOn(const ObjectiveManager& manager, int32_t day)
{
    if (m_openDay == day)
        return m_open;
    m_openDay = day;
    ++m_builds;
    Fill(manager, m_open, [day](const GoalDefinition& g) { return day < g.satisfiedUntilDay; });
    return m_open;
}

const ObjectiveLists::Ids& ObjectiveLists::ByCategory(const ObjectiveManager& manager, int32_t category)
{
    if (!m_byCategory.Holds(kObjectiveType, category))
        ++m_builds;
    m_category = m_byCategory.Find(kObjectiveType, category, manager, [](const GoalDefinition& g) {
        return DefinitionGroupIndex::Membership {g.groupId, g.disabled};
    });
    return *m_category;
}

const ObjectiveLists::Ids& ObjectiveLists::BySubcategory(const ObjectiveManager& manager, int32_t category,
                                                         int32_t subcategory)
{
    const uint64_t key = uint64_t(uint32_t(category)) << 32 | uint32_t(subcategory);
    if (auto found = m_bySubcategory.find(key); found != m_bySubcategory.end())
        return found->second;
    // The category's list first, so that both are kept; then its ids are looked at again, as a
    // record may have gone since.
    const Ids& ofCategory = ByCategory(manager, category);
    // Narrowed from a category list made short by a record still loading, the list would miss
    // that record for good: it is answered but not kept either.
    const bool keep = m_byCategory.Holds(kObjectiveType, category);
    Ids narrowed;
    for (int32_t id : ofCategory) {
        const GoalDefinition* goal = Listed(manager, uint32_t(id));
        if (goal != nullptr && goal->subgroupId == subcategory)
            narrowed.push_back(id);
    }
    ++m_builds;
    if (!keep) {
        m_unkeptSubcategory = std::move(narrowed);
        return m_unkeptSubcategory;
    }
    return m_bySubcategory.emplace(key, std::move(narrowed)).first->second;
}

const ObjectiveLists::Ids& ObjectiveLists::ByListedValue(const ObjectiveManager& manager, int32_t id)
{
    auto [it, made] = m_byListedValue.try_emplace(id);
    if (made) {
        ++m_builds;
        // One place per naming entry: an objective that names id in two entries is there twice,
        // and the counting operation counts it twice.
        Ids& out = it->second;
        for (uint32_t candidate = 0; candidate < manager.EntryCount(); ++candidate) {
            const GoalDefinition* goal = Listed(manager, candidate);
            if (goal == nullptr)
                continue;
            for (const GoalRequirement& entry : goal->parts[GoalDefinition::kGoals])
                if (!entry.ids.IsEmpty() && entry.ids[0] == id)
                    out.push_back(int32_t(candidate));
        }
    }
    return it->second;
}

} // namespace hvn
