/*
 * Looks drawable sets up by a linear walk over one list of entries, so that callers asking for the
 * same id share one set. Asking is what stamps an entry's time; entries are not dropped for their
 * age here, only through Remove.
 */
#include "renderer/passes/DrawableSet.h"

#include <algorithm>
#include <chrono>

namespace hvn {

namespace {

int64_t DrawableSetSteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

DrawableSetRegistry::DrawableSetRegistry(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&DrawableSetSteadyMilliseconds))
{
}

std::shared_ptr<DrawableSet> DrawableSetRegistry::Acquire(int32_t setId)
{
    const int64_t now = m_clock();
    for (Entry& entry : m_entries) {
        if (entry.id == setId) {
            entry.lastUseMs = now;
            return entry.set;
        }
    }
    Entry& entry = m_entries.emplace_back();
    entry.id = setId;
    entry.set = std::make_shared<DrawableSet>(setId);
    entry.lastUseMs = now;
    return entry.set;
}

void DrawableSetRegistry::Remove(const std::shared_ptr<DrawableSet>& set)
{
    if (!set)
        return;
    // Compared by pointer, not by id, so a caller still holding a removed set cannot take out the
    // newer one acquired under its id.
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& entry) { return entry.set == set; });
    if (found != m_entries.end())
        m_entries.erase(found);
}

} // namespace hvn
