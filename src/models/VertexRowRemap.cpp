#include "models/VertexRowRemap.h"

#include <algorithm>

namespace hvn {

bool RemapVertexRows(uint32_t rowWidth, std::span<const uint32_t> table, std::span<const uint32_t> defaultRow,
                     std::span<const VertexRowPair> pairs, std::span<uint32_t> out)
{
    if (rowWidth == 0 || defaultRow.size() < rowWidth || out.size() < rowWidth)
        return false;
    const size_t width = rowWidth;
    std::copy_n(defaultRow.begin(), width, out.begin());
    bool complete = true;
    for (const VertexRowPair& pair : pairs) {
        const size_t to = size_t(pair.destination) * width;
        if (to + width > out.size()) {
            complete = false;
            continue;
        }
        // Only a row the table holds whole is copied: a row cut by the table's end would read
        // past it.
        const size_t from = size_t(pair.source) * width;
        const bool inTable = from + width <= table.size();
        std::copy_n(inTable ? table.begin() + std::ptrdiff_t(from) : defaultRow.begin(), width,
                    out.begin() + std::ptrdiff_t(to));
    }
    return complete;
}

} // namespace hvn
