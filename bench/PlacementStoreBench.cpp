// The placement store's two walks: a replacement queued behind 10,000 waiting records (the
// mode-4 scan that drops the waiting adds of its slot) beside std::remove_if over the same
// vector with the same test; and a region change that forgets 5,000 of 10,000 remembered
// changes beside erasing the same keys from a std::map.
#include "scene/PlacementChangeQueue.h"
#include "scene/PlacementRecord.h"

#include "BenchRatio.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr int32_t kRecords = 10000;

// The index fixes everything but the mode, so two calls with the same i describe the same object,
// shape and tile. Index 4321 gives shape 20 on tile (1021, 1043), and each index below 10,000 has
// a tile of its own.
hvn::SharedPtr<hvn::PlacementRecord> Record(int32_t mode, int32_t i)
{
    hvn::ObjectPlacement placement;
    placement.shape = uint8_t(i % 23);
    return hvn::PlacementRecord::CreatePooled(mode, i, -1, {0, 1000 + i % 100, 1000 + i / 100}, placement, 0);
}

std::vector<hvn::SharedPtr<hvn::PlacementRecord>> Waiting()
{
    std::vector<hvn::SharedPtr<hvn::PlacementRecord>> records;
    records.reserve(kRecords);
    // Every third record gets mode 1 and the rest mode 2, which makes 3,334 and 6,666. Record 4321
    // is a mode 2 one (4321 % 3 is 1), so the replacement built from the same index has a waiting
    // add to drop.
    for (int32_t i = 0; i < kRecords; ++i)
        records.push_back(Record(i % 3 == 0 ? 1 : 2, i));
    return records;
}

void QueueOurs(benchmark::State& state)
{
    hvn::PlacementChangeQueue queue(nullptr);
    const std::vector<hvn::SharedPtr<hvn::PlacementRecord>> waiting = Waiting();
    const hvn::SharedPtr<hvn::PlacementRecord> replacement = Record(4, 4321);
    for (auto _ : state) {
        state.PauseTiming();
        // Queue changes the list, so each round starts from a fresh copy, made off the clock. Only
        // the pointers are copied; the records are shared by all rounds.
        queue.pending = waiting;
        state.ResumeTiming();
        queue.Queue(replacement);
        benchmark::DoNotOptimize(queue.pending.size());
    }
}

void QueueReference(benchmark::State& state)
{
    const std::vector<hvn::SharedPtr<hvn::PlacementRecord>> waiting = Waiting();
    const hvn::SharedPtr<hvn::PlacementRecord> replacement = Record(4, 4321);
    std::vector<hvn::SharedPtr<hvn::PlacementRecord>> pending;
    for (auto _ : state) {
        state.PauseTiming();
        pending = waiting;
        state.ResumeTiming();
        const uint64_t key = replacement->PlacementKey();
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [key](const hvn::SharedPtr<hvn::PlacementRecord>& r) {
                                         // The mode is compared first, so the mode 1 records are
                                         // passed over without computing their key.
                                         return r->mode == 2 && r->PlacementKey() == key;
                                     }),
                      pending.end());
        pending.push_back(replacement);
        benchmark::DoNotOptimize(pending.size());
    }
}

// 10,000 remembered changes on tiles x 0..199, z 0..49 of level 0; the region [0, 99] x [0, 99]
// keeps half of them.
void RegionOurs(benchmark::State& state)
{
    std::vector<hvn::SharedPtr<hvn::PlacementRecord>> records;
    for (int32_t i = 0; i < kRecords; ++i) {
        hvn::ObjectPlacement placement;
        placement.shape = 10;
        records.push_back(hvn::PlacementRecord::CreatePooled(2, i, -1, {0, i % 200, i / 200}, placement, 0));
    }
    hvn::PlacementChangeQueue queue(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        queue.applied.clear();
        queue.areaMode = 3;
        // The map shares the records with the vector, and KeyOf reads them again each round, so
        // their positions must be restored before this loop runs again.
        for (const auto& r : records)
            queue.applied.emplace(hvn::PlacementChangeQueue::KeyOf(*r), r);
        state.ResumeTiming();
        queue.UpdateRegion(0, 0, 99);
        benchmark::DoNotOptimize(queue.applied.size());
        state.PauseTiming();
        // The forgotten records were reset; set them up again for the next round.
        for (int32_t i = 0; i < kRecords; ++i) {
            // These are the formulas the records were created with. Record 4321 returns to tile
            // (121, 21), outside the region, so it is there to be forgotten again.
            records[size_t(i)]->position = {0, i % 200, i / 200};
            records[size_t(i)]->objectId = i;
        }
        // The timer has to be running when the loop condition is next evaluated, because the
        // benchmark library stops it there itself after the last round.
        state.ResumeTiming();
    }
}

void RegionReference(benchmark::State& state)
{
    using Key = hvn::PlacementChangeQueue::Key;
    std::vector<Key> keys;
    // The 200 by 50 tiles give 10,000 distinct keys, so no emplace below is lost to a duplicate.
    for (int32_t i = 0; i < kRecords; ++i)
        keys.push_back({2, 0, 0, uint32_t(i % 200), uint32_t(i / 200)});
    std::map<Key, int32_t, hvn::PlacementChangeQueue::KeyLess> map;
    for (auto _ : state) {
        state.PauseTiming();
        map.clear();
        for (int32_t i = 0; i < kRecords; ++i)
            map.emplace(keys[size_t(i)], i);
        state.ResumeTiming();
        for (const Key& key : keys) {
            // Testing x alone is enough, since z stays within 0 to 49. Columns 100 to 199 go,
            // which is 5,000 erasures, each with its own lookup by key.
            if (key.tileX > 99)
                map.erase(key);
        }
        benchmark::DoNotOptimize(map.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("QueueBehind10000", QueueOurs, QueueReference);
    hvn::bench::RegisterPair("RegionCull5000Of10000", RegionOurs, RegionReference);
    return hvn::bench::RunPairs(argc, argv);
}
