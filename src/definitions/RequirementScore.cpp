/*
 * Adds up the points of the requirement sets that pass the caller's test, going through every id
 * of the type's manager. The total is recomputed on each call; cachedTotal is only written here,
 * never read as a shortcut.
 */
#include "definitions/RequirementScore.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/TaskDefinition.h"

namespace hvn {

namespace {

constexpr uint32_t kRequirementSetType = 35;

} // namespace

int32_t RequirementScoreTotal(const ConfigDefinitions& registry, RequirementSetTest& test, int32_t& cachedTotal)
{
    // Summed in 64 bits so that the additions cannot overflow; narrowed only when stored.
    int64_t total = 0;
    const auto* manager = registry.IsReady()
        ? dynamic_cast<const TypedDefinitionManager<TaskDefinition>*>(registry.Manager(kRequirementSetType))
        : nullptr;
    if (manager != nullptr) {
        const uint32_t count = manager->EntryCount();
        for (uint32_t id = 0; id < count; ++id) {
            // A copy: the cache may drop its entry while the test reads other definitions.
            SharedRef<TaskDefinition> set = *manager->Get(int32_t(id), nullptr);
            if (set && test.AnyMet(*set))
                total += set->points;
        }
    }
    cachedTotal = int32_t(total);
    return cachedTotal;
}

} // namespace hvn
