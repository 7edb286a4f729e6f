#pragma once

#include "core/Vector.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class RenderContext;

// The index ranges of one draw of a mesh whose pieces can be hidden one by one: the draw step
// merges runs of visible pieces into ranges, appends them here and draws them all with one
// multi-draw call. Built on the caller's stack for one draw; both arrays start in inline room for
// 300 ranges, so an ordinary draw allocates nothing, and move to the heap (doubling) past it.
// Not synchronised: one draw on one thread.
class MultiDrawRanges {
public:
    static constexpr size_t kInlineRanges = 300;
    // The GL index types; kNoIndexType marks a mesh without an index buffer (offsets all 0).
    static constexpr int32_t kUnsignedByte = 0x1401;
    static constexpr int32_t kUnsignedShort = 0x1403;
    static constexpr int32_t kUnsignedInt = 0x1405;
    static constexpr int32_t kNoIndexType = -1;

    // Appends the range of `count` indices starting at index `firstIndex`. Its byte offset is
    // firstIndex times the index size of `indexType` (4 for 32-bit, 1 for 8-bit, 2 for any other
    // type, and always 0 without an index type), taken in 64 bits so that offsets above 4 GiB do
    // not wrap.
    void AddRange(int32_t count, uint32_t firstIndex, int32_t indexType);

    // The byte offset of index `firstIndex` for an index type, by the rule of AddRange.
    [[nodiscard]] static uint64_t ByteOffset(uint32_t firstIndex, int32_t indexType);

    // Draws every range as triangles with one multi-draw on `context` (recorded when the context
    // records: it copies both arrays, so the list may go as soon as this returns). An empty list
    // draws nothing, nor does a list of a mesh without an index type or of a type GL does not
    // index with (nothing to draw the offsets from); the answer says whether a draw was issued.
    bool Draw(RenderContext& context, int32_t indexType) const;

    void Clear()
    {
        m_counts.Clear();
        m_offsets.Clear();
    }

    [[nodiscard]] size_t Size() const { return m_counts.Size(); }
    [[nodiscard]] bool IsEmpty() const { return m_counts.IsEmpty(); }
    [[nodiscard]] const int32_t* Counts() const { return m_counts.Data(); }
    [[nodiscard]] const uint64_t* Offsets() const { return m_offsets.Data(); }
    [[nodiscard]] size_t CountsCapacity() const { return m_counts.Capacity(); }
    [[nodiscard]] size_t OffsetsCapacity() const { return m_offsets.Capacity(); }
    // Whether each array still lives in its inline room.
    [[nodiscard]] bool CountsInline() const { return m_counts.IsInline(); }
    [[nodiscard]] bool OffsetsInline() const { return m_offsets.IsInline(); }

private:
    SmallVector<int32_t, kInlineRanges> m_counts;
    SmallVector<uint64_t, kInlineRanges> m_offsets;
};

} // namespace hvn
