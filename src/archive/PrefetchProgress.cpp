#include "archive/PrefetchProgress.h"

#include <algorithm>

namespace hvn {

void AssignPrefetchWeights(std::span<PrefetchRecord> records)
{
    uint64_t totalKib = 0;
    for (const PrefetchRecord& record : records)
        if (record.enabled)
            totalKib += record.size;
    totalKib /= 1024;

    PrefetchRecord* last = nullptr;
    float sum = 0.0f;
    for (PrefetchRecord& record : records) {
        record.weight = 0.0f;
        if (!record.enabled)
            continue;
        // With nothing to divide by, every share is 0 and the last record takes the whole.
        if (totalKib != 0)
            record.weight = float(record.size / 1024) * (1.0f / float(totalKib));
        sum += record.weight;
        last = &record;
    }
    if (!last)
        return;
    // The correction is computed in the same float order as a reader that sums the records in
    // turn; one more step catches the rare case where adding the remainder rounds away from 1.
    last->weight += 1.0f - sum;
    for (int attempt = 0; attempt < 4; ++attempt) {
        float check = 0.0f;
        for (const PrefetchRecord& record : records)
            check += record.weight;
        if (check == 1.0f)
            break;
        last->weight += 1.0f - check;
    }
}

float PrefetchPercent(int32_t state, int32_t position, size_t archiveCount, std::span<const PrefetchRecord> records)
{
    if (state < 2) {
        if (archiveCount == 0)
            return 10.0f;
        return float(position + 1) / float(archiveCount) * 10.0f;
    }
    if (records.empty())
        return 10.0f;
    float done = 0.0f;
    for (const PrefetchRecord& record : records) {
        if (!record.enabled) {
            done += record.weight;
            continue;
        }
        if (record.groupCount == 0)
            continue;
        done += record.weight * std::min(1.0f, float(record.groupsDone) / float(record.groupCount));
    }
    return (done * 0.9f + 0.1f) * 100.0f;
}

} // namespace hvn
