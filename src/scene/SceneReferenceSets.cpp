/*
 * Keeps the sets in one vector sorted by id, so both lookups are binary searches, and lets a
 * reference flag its key in the set it names.
 */
#include "scene/SceneReferenceSets.h"

#include <algorithm>

namespace hvn {

SceneReferenceSets::KeySet& SceneReferenceSets::FindOrAdd(int32_t id)
{
    auto at = std::lower_bound(m_sets.begin(), m_sets.end(), id,
                               [](const Entry& entry, int32_t wanted) { return entry.id < wanted; });
    // Inserting at the lower bound keeps the order: with ids 2 and 7, id 5 goes in before 7. The
    // insert may move entries, so set references obtained earlier stop being valid.
    if (at == m_sets.end() || at->id != id)
        at = m_sets.insert(at, Entry { id, {} });
    return at->keys;
}

const SceneReferenceSets::KeySet* SceneReferenceSets::Find(int32_t id) const
{
    auto at = std::lower_bound(m_sets.begin(), m_sets.end(), id,
                               [](const Entry& entry, int32_t wanted) { return entry.id < wanted; });
    return at != m_sets.end() && at->id == id ? &at->keys : nullptr;
}

void SceneKeyReference::MarkInUse(SceneReferenceSets& sets)
{
    if (key == -1 || used != 0)
        return;
    // The reference's own flag comes first: it is marked once even when nothing else follows.
    used = 1;
    if (id == 0)
        return;
    SceneReferenceSets::KeySet& keys = sets.FindOrAdd(id);
    if (keys.empty())
        return;
    auto found = keys.lower_bound(key);
    if (found != keys.end() && found->first == key)
        found->second = 1;
}

} // namespace hvn
