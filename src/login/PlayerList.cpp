/*
 * Unpacks the player block of a world entry into the slot table and the index lists. InitFromBits
 * checks the length before it stores anything, which lets ReadBits go without bounds checks. The
 * own position comes first, then the others in index order, all through one running bit offset.
 */
#include "login/PlayerList.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

constexpr uint64_t kOwnBits = 30;
constexpr uint64_t kOtherBits = 20;

// Reads n bits most significant first from a bit offset; the caller has checked the length.
uint32_t ReadBits(const uint8_t* bytes, uint64_t& bitOffset, uint32_t n)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i, ++bitOffset) {
        uint32_t bit = (bytes[bitOffset >> 3] >> (7 - (bitOffset & 7))) & 1;
        value = (value << 1) | bit;
    }
    return value;
}

} // namespace

bool PlayerList::InitFromBits(PacketBuffer& block, int ownIndex, uint32_t cycle)
{
    if (ownIndex < 0 || ownIndex >= kSlots)
        return false;
    // Index 0 is never read as another player: own index 5 leaves 2046 others, so 30 + 2046 * 20 =
    // 40950 bits, while own index 0 leaves 2047.
    uint64_t others = (ownIndex >= 1) ? kSlots - 2 : kSlots - 1;
    uint64_t needBits = kOwnBits + others * kOtherBits;
    uint64_t start = block.Position();
    if (block.HasError() || start > block.Length() || (block.Length() - start) * 8 < needBits)
        return false;

    const uint8_t* bytes = block.Data();
    uint64_t bit = start * 8;
    uint32_t packed = ReadBits(bytes, bit, kOwnBits);
    Slot own;
    own.level = int32_t((packed >> 28) & 3);
    own.x = int32_t((packed >> 14) & 0x3FFF);
    own.z = int32_t(packed & 0x3FFF);
    own.creationCycle = cycle;
    m_slots[size_t(ownIndex)] = own;
    m_near.push_back(ownIndex);

    m_far.clear();
    for (int i = 1; i < kSlots; ++i) {
        if (i == ownIndex)
            continue;
        uint32_t f = ReadBits(bytes, bit, kOtherBits);
        Slot slot;
        // From the top bit: region entry 2 bits, level 2, x 8, z 8. 0x51234 gives entry 1, level
        // 1, x 18, z 52.
        slot.level = int32_t((f >> 16) & 3);
        slot.x = int32_t((f >> 8) & 0xFF);
        slot.z = int32_t(f & 0xFF);
        slot.creationCycle = cycle;
        slot.regionEntry = uint8_t((f >> 18) & 3);
        slot.far = slot.regionEntry == 0;
        m_slots[size_t(i)] = slot;
        m_far.push_back(i);
    }
    // Rounds a partly used byte up: 40950 bits read from position 0 end at byte 5119.
    block.SetPosition((bit + 7) / 8);
    return true;
}

} // namespace hvn
