#pragma once

#include <cstdint>
#include <span>

namespace hvn {

// How far the background prefetch has come with one archive. Scripts read these records to
// show the player what the prefetch is doing.
struct PrefetchRecord {
    bool enabled { false };
    uint64_t size { 0 };
    uint32_t groupsDone { 0 };
    uint32_t groupCount { 0 };
    uint32_t missingFetched { 0 };
    uint32_t missingGroups { 0 };
    // The archive's share of the whole walk; the enabled records' weights add up to exactly 1.
    float weight { 0.0f };
};

// Gives every enabled record its share of the enabled records' total size, in KiB (each record's
// size and the summed total are cut to whole KiB), and disabled records 0. Rounding is absorbed by the last enabled
// record, so the weights add up to exactly 1 in float arithmetic. Records whose sizes add to
// less than 1 KiB all get 0 but the last, which then carries the whole.
void AssignPrefetchWeights(std::span<PrefetchRecord> records);

// The progress the prefetch reports, in percent. Before the walk (state below 2) it is the share
// of archives counted so far scaled to 0..10 (10 with no archives at all); from then on it is
// 10 plus 90 times the weighted share of groups done, where disabled archives count as done.
[[nodiscard]] float PrefetchPercent(int32_t state, int32_t position, size_t archiveCount,
                                    std::span<const PrefetchRecord> records);

} // namespace hvn
