#include "handlers/ChatRanks.h"

#include <algorithm>

namespace hvn {

const std::array<ChatRank, 9>& ChatRankTable()
{
    static const std::array<ChatRank, 9> table = {{
        {0, -1, false, true},
        {1, 0, true, true},
        {2, 1, true, false},
        {3, 8, true, true},
        {4, 9, false, true},
        {5, 10, true, true},
        {6, 11, false, true},
        {7, 12, false, true},
        {8, 13, false, true},
    }};
    return table;
}

const ChatRank* FindChatRank(uint8_t index)
{
    return index < ChatRankTable().size() ? &ChatRankTable()[index] : nullptr;
}

bool RecentChatIds::Contains(uint32_t key) const
{
    // Every chat line asks, and most are new: a scan without an early exit compiles to vector
    // compares over the hundred keys.
    uint32_t found = 0;
    for (uint32_t k : m_keys)
        found |= uint32_t(k == key);
    return found != 0;
}

void RecentChatIds::Record(uint32_t key)
{
    if (m_next < m_keys.size())
        m_keys[m_next] = key;
    else
        m_keys.push_back(key);
    m_next = (m_next + 1) % kCapacity;
}

} // namespace hvn
