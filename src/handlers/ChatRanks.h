#pragma once

#include "vars/ChatMessages.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// The nine sender ranks a chat message may name, by rank byte. Rank 2 is the one whose lines are
// never filtered.
[[nodiscard]] const std::array<ChatRank, 9>& ChatRankTable();
// The rank of a rank byte; null outside the table.
[[nodiscard]] const ChatRank* FindChatRank(uint8_t index);

// The keys of the last 100 chat messages shown, so that a message the servers deliver twice is
// shown once. Kept for the whole process: logins and clearing the log leave it. Main thread only.
class RecentChatIds {
public:
    static constexpr size_t kCapacity = 100;

    // The repeat key of a five-byte message uid: only the low byte of its first field counts.
    [[nodiscard]] static uint32_t Key(uint16_t high, uint32_t low24) { return uint32_t(high) << 24 | (low24 & 0xFFFFFF); }
    [[nodiscard]] bool Contains(uint32_t key) const;
    // Records a key, overwriting the oldest once the capacity is reached.
    void Record(uint32_t key);

private:
    std::vector<uint32_t> m_keys;
    size_t m_next = 0;
};

} // namespace hvn
