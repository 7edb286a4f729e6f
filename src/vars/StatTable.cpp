/*
 * Turns experience into levels by counting thresholds, and resets the table. SetExperience reads
 * an entry's type and tenths flag, so both must be set before it is called.
 */
#include "vars/StatTable.h"

#include <algorithm>

namespace hvn {

int32_t StatType::LevelFor(uint32_t value) const
{
    // With offset 0 and thresholds 0, 83 and 174, value 100 stops at index 2, giving level 2. A
    // value equal to a threshold counts that threshold.
    auto firstAbove = std::find_if(thresholds.begin(), thresholds.end(), [value](uint32_t t) { return t > value; });
    uint32_t level = uint32_t(baseLevelOffset) + uint32_t(firstAbove - thresholds.begin());
    return int32_t(std::min(level, uint32_t(maxLevel)));
}

void StatTable::Reset(size_t count)
{
    if (count == m_entries.size()) {
        std::fill(m_entries.begin(), m_entries.end(), StatTableEntry {});
        return;
    }
    m_entries.assign(count, StatTableEntry {});
}

void StatTable::SetExperience(StatTableEntry& entry, uint32_t experience)
{
    uint32_t levelValue;
    if (entry.tenths) {
        entry.experience = std::min(experience, kExperienceCap);
        levelValue = experience > kExperienceCap ? kLevelValueCap : experience / 10;
    } else {
        entry.experience = std::min(experience, kLevelValueCap);
        levelValue = entry.experience;
    }
    int32_t level = entry.type != nullptr ? entry.type->LevelFor(levelValue) : 1;
    entry.baseLevel = level;
    entry.currentLevel = level;
}

} // namespace hvn
