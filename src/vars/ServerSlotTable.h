#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// One slot of the server slot table: seven words the server sets and client scripts read.
struct ServerSlot {
    int32_t kind = 0;
    int32_t subKind = 0;
    int32_t id = -1;
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;

    bool operator==(const ServerSlot&) const = default;
};

// Three rows of eight slots, every slot empty at start. Main thread only.
class ServerSlotTable {
public:
    static constexpr int kRows = 3;
    static constexpr int kSlots = 8;

    [[nodiscard]] static bool Contains(int row, int slot) { return row >= 0 && row < kRows && slot >= 0 && slot < kSlots; }
    // The caller checks the address with Contains.
    [[nodiscard]] ServerSlot& At(int row, int slot) { return m_slots[size_t(row)][size_t(slot)]; }
    [[nodiscard]] const ServerSlot& At(int row, int slot) const { return m_slots[size_t(row)][size_t(slot)]; }

    bool operator==(const ServerSlotTable&) const = default;

private:
    std::array<std::array<ServerSlot, kSlots>, kRows> m_slots {};
};

} // namespace hvn
