#include "app/KeyedRecordTable.h"

#include <algorithm>

namespace hvn {

bool KeyedRecordTable::Has(int32_t key, int32_t second) const
{
    return std::binary_search(m_records.begin(), m_records.end(), std::make_pair(key, second));
}

bool KeyedRecordTable::Add(int32_t key, int32_t second)
{
    const std::pair<int32_t, int32_t> record {key, second};
    const auto at = std::lower_bound(m_records.begin(), m_records.end(), record);
    if (at != m_records.end() && *at == record)
        return false;
    m_records.insert(at, record);
    return true;
}

void KeyedRecordTable::Clear(bool enable)
{
    m_records.clear();
    m_enabled = enable;
}

void KeyedRecordTable::OnModeChanged(int32_t current, int32_t next)
{
    // Leaving the game and entering it again (a reconnection) both start from an empty table.
    if (current == kGameMode)
        Clear(false);
    if (next == kGameMode)
        Clear(true);
}

} // namespace hvn
