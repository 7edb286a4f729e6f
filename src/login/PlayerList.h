#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class PacketBuffer;

// Where every player slot is: 2048 slots with their unpacked world positions, and the index
// lists of near players (the local player) and far players. Filled from the bit-packed block a
// world entry carries. Main thread only.
class PlayerList {
public:
    static constexpr int kSlots = 2048;

    struct Slot {
        int32_t level = -1;
        int32_t x = 0;
        int32_t z = 0;
        uint32_t creationCycle = 0;
        // Which of the four coarse region entries the far position names.
        uint8_t regionEntry = 0;
        bool far = false;
    };

    // Reads the local player's 30-bit packed position and a 20-bit coarse position for every
    // other index from 1 to 2047 (the own index is skipped), most significant bit first from the
    // buffer's position; the position then moves to the next whole byte. A block shorter than
    // that changes nothing and answers false. ownIndex is 0-2047.
    [[nodiscard]] bool InitFromBits(PacketBuffer& block, int ownIndex, uint32_t cycle);

    [[nodiscard]] const Slot& At(int index) const { return m_slots[size_t(index)]; }
    [[nodiscard]] const std::vector<int>& Near() const { return m_near; }
    [[nodiscard]] const std::vector<int>& Far() const { return m_far; }

private:
    std::array<Slot, kSlots> m_slots {};
    std::vector<int> m_near;
    std::vector<int> m_far;
};

} // namespace hvn
