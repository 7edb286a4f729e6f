#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

class TransformableDefinition;

// The icons shown over a character, as the server overrides them: eight sprite ids and frame
// indexes (-1 empty). The fill-holes flag is set when single icons were changed on a record made
// without a definition; the next full icon list then fills only its empty entries. Main thread
// only.
struct OverheadIconRecord {
    static constexpr size_t kEntries = 8;

    std::array<int32_t, kEntries> spriteIds;
    std::array<int32_t, kEntries> frameIndices;
    bool fillHoles = false;

    OverheadIconRecord() { Clear(); }
    void Clear()
    {
        spriteIds.fill(-1);
        frameIndices.fill(-1);
        fillHoles = false;
    }
    // Every entry -1, then the definition's default icon lists copied in (at most eight each).
    void InitFromDefinition(const TransformableDefinition& definition);
};

} // namespace hvn
