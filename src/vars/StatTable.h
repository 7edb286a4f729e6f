#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// What a stat definition gives the stat table: the level cap, the level offset and the ascending
// experience thresholds.
struct StatType {
    int32_t maxLevel = 1;
    int32_t baseLevelOffset = 0;
    std::vector<uint32_t> thresholds;
    // The caps that hold outside members' worlds: the experience cap in tenths of a point
    // (kNoExperienceCap: none) and the level cap, both meaningful only while capsPresent is set.
    static constexpr uint32_t kNoExperienceCap = 0xFFFFFFFFu;
    bool capsPresent = false;
    uint32_t experienceCap = kNoExperienceCap;
    int32_t levelCap = 0;

    // min(offset + the number of leading thresholds not above value, max level), compared as
    // unsigned numbers.
    [[nodiscard]] int32_t LevelFor(uint32_t value) const;
};

// One stat of a stat table (the stat configuration's own records are StatEntry).
struct StatTableEntry {
    const StatType* type = nullptr;
    // The experience counts in tenths of a point.
    bool tenths = false;
    uint32_t experience = 0;
    int32_t baseLevel = 1;
    int32_t currentLevel = 1;
};

// One entry per stat type. Main thread only.
class StatTable {
public:
    // Experience above this is stored as it; its level is taken for the tenths cap.
    static constexpr uint32_t kExperienceCap = 2000000000u;
    static constexpr uint32_t kLevelValueCap = 200000000u;

    // The same count makes every entry fresh; 0 frees them; another count makes count fresh
    // entries.
    void Reset(size_t count);
    // Stores an experience value and recomputes both levels: with the tenths flag the value is
    // capped at 2,000,000,000 and a tenth of it (200,000,000 beyond the cap) decides the level,
    // otherwise the value is capped at 200,000,000 and decides the level itself.
    static void SetExperience(StatTableEntry& entry, uint32_t experience);

    [[nodiscard]] size_t Count() const { return m_entries.size(); }

    // Two status values the server sets beside the stats: a byte (0 to 255) and a signed word.
    int32_t byteValue = 0;
    int32_t shortValue = 0;
    [[nodiscard]] StatTableEntry& operator[](size_t i) { return m_entries[i]; }
    [[nodiscard]] const StatTableEntry& operator[](size_t i) const { return m_entries[i]; }

private:
    std::vector<StatTableEntry> m_entries;
};

} // namespace hvn
