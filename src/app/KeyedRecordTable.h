#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hvn {

// The application's keyed records, each found by a key and a second key. Model components of
// kinds 8 and 9 show their picture only while the record (their id, 0) is there. The table lives
// with the game mode: entering it empties the table and switches it on, leaving it empties the
// table and switches it off, so that no record outlives the world it belonged to.
//
// Main thread only.
class KeyedRecordTable {
public:
    // The application mode the table belongs to.
    static constexpr int32_t kGameMode = 30;

    [[nodiscard]] bool Has(int32_t key, int32_t second) const;
    // False, with nothing changed, when the record is there already.
    bool Add(int32_t key, int32_t second);
    // Every record goes; the table is then on or off as asked.
    void Clear(bool enable);
    // What a mode change does to the table (modes of the application).
    void OnModeChanged(int32_t current, int32_t next);

    [[nodiscard]] bool Enabled() const { return m_enabled; }
    [[nodiscard]] size_t Count() const { return m_records.size(); }

private:
    // Sorted, each pair once.
    std::vector<std::pair<int32_t, int32_t>> m_records;
    bool m_enabled = false;
};

} // namespace hvn
