#pragma once

#include <cstdint>
#include <span>

namespace hvn {

// One row to fill: the row of the source table it takes and the output row it goes to.
struct VertexRowPair {
    uint16_t source = 0;
    uint16_t destination = 0;
};

// Builds rows of `rowWidth` 32-bit values for a model's vertices from a table of source rows:
// output row 0 is `defaultRow`, then each pair copies source row `source` into output row
// `destination`, or the default row when the table does not hold that whole row. A pair whose
// destination lies outside `out` is skipped. False (and nothing written) when the row width is
// 0, the default row is shorter than a row or `out` cannot hold row 0; else false when a pair
// was skipped, true otherwise. Any thread.
[[nodiscard]] bool RemapVertexRows(uint32_t rowWidth, std::span<const uint32_t> table, std::span<const uint32_t> defaultRow,
                                   std::span<const VertexRowPair> pairs, std::span<uint32_t> out);

} // namespace hvn
