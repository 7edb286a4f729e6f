#pragma once

// Two small fixed tables that the client carries from before its entry point. The first is
// read by client-script operations, definition code and the once-run construction through an
// index taken from script operands; the second by server message handlers, through a byte of
// the message. Both indexes come from outside, so a look-up out of range answers null instead
// of reading past the table.
//
// Constant data: any thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

struct FixedDescriptorA {
    int32_t values[4];
};

struct FixedDescriptorB {
    int32_t first;
    int32_t second;
    uint8_t third;
    uint8_t fourth;
};

inline constexpr std::array<FixedDescriptorA, 17> kFixedDescriptorsA = {{
    {{0, 2, 2, 1}},  {{0, 2, 2, 0}}, {{2, 4, 4, 0}}, {{0, -1, 0, 0}}, {{4, 1, 1, 1}}, {{0, -1, 0, 0}},
    {{6, 0, 4, 2}},  {{7, 0, 1, 1}}, {{8, 0, 4, 1}}, {{9, 0, 4, 1}},  {{10, 2, 2, 0}}, {{11, 0, 0, 2}},
    {{12, 0, 1, 0}}, {{13, 0, 1, 0}}, {{14, 0, 4, 1}}, {{15, 0, 1, 0}}, {{16, 0, 4, 2}},
}};

inline constexpr std::array<FixedDescriptorB, 9> kFixedDescriptorsB = {{
    {0, -1, 0, 1}, {1, 0, 1, 1}, {2, 1, 1, 0}, {3, 8, 1, 1}, {4, 9, 0, 1},
    {5, 10, 1, 1}, {6, 11, 0, 1}, {7, 12, 0, 1}, {8, 13, 0, 1},
}};

// The record at the index; null outside the table.
[[nodiscard]] constexpr const FixedDescriptorA* FixedDescriptorAAt(int32_t index)
{
    return index >= 0 && std::size_t(index) < kFixedDescriptorsA.size() ? &kFixedDescriptorsA[std::size_t(index)] : nullptr;
}

[[nodiscard]] constexpr const FixedDescriptorB* FixedDescriptorBAt(int32_t index)
{
    return index >= 0 && std::size_t(index) < kFixedDescriptorsB.size() ? &kFixedDescriptorsB[std::size_t(index)] : nullptr;
}

// A script operation reads only a record whose first value is 0; an index outside the table
// is not readable either.
[[nodiscard]] constexpr bool IsFixedDescriptorAReadable(int32_t index)
{
    const FixedDescriptorA* record = FixedDescriptorAAt(index);
    return record != nullptr && record->values[0] == 0;
}

} // namespace hvn
