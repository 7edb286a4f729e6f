// The per-tick pump of the key/value stores with 8 idle stores (each delivers nothing and adds
// its size to its folder's total) against summing 8 atomic sizes in a loop; then the heap
// allocations of one pump and of recording one mouse sample in the second mouse recorder
// (target 0 for both).

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "storage/FileSystemSqlStore.h"
#include "vars/TaggedInputRecorder.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Measures the cost of pumping idle stores, in time against a bare sum of atomics and in heap
// allocations per call. All parts share the one list from Stores, built on first use and kept
// until main empties it. The allocation report runs first, so the stores already exist when the
// timed pairs start.
constexpr int kStores = 8;

std::vector<std::shared_ptr<hvn::FileSystemSqlStore>>& Stores()
{
    static std::vector<std::shared_ptr<hvn::FileSystemSqlStore>> stores = [] {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/kiln-totals-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        // HOME is redirected before the first Acquire, so the stores are opened with the temporary
        // directory as home. If none could be made, /tmp itself is used.
        setenv("HOME", made != nullptr ? made : "/tmp", 1);
        std::vector<std::shared_ptr<hvn::FileSystemSqlStore>> list;
        // Even and odd stores differ in their second and last arguments, four of each kind, which
        // the reference mirrors with its two sums.
        for (int i = 0; i < kStores; ++i)
            list.push_back(hvn::FileSystemSqlStore::Acquire("Bench" + std::to_string(i), uint32_t(i % 2),
                                                                    "bench", i % 2 == 1));
        return list;
    }();
    return stores;
}

void KilnPump(benchmark::State& state)
{
    (void)Stores();
    for (auto _ : state) {
        hvn::FileSystemSqlStore::PumpAll();
        benchmark::DoNotOptimize(hvn::FileSystemSqlStore::CacheFolderStoreBytes());
    }
}

void ReferenceSum(benchmark::State& state)
{
    std::array<std::atomic<uint64_t>, kStores> sizes {};
    for (int i = 0; i < kStores; ++i)
        sizes[size_t(i)].store(uint64_t(4096) * uint64_t(i + 1));
    // Sizes are 4096 to 32768, so the even sum is 65536 and the odd one 81920.
    for (auto _ : state) {
        uint64_t even = 0;
        uint64_t odd = 0;
        for (int i = 0; i < kStores; ++i)
            (i % 2 == 0 ? even : odd) += sizes[size_t(i)].load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(even);
        benchmark::DoNotOptimize(odd);
    }
}

void ReportAllocations()
{
    (void)Stores();
    // Eight unmeasured pumps let first-time allocations happen before the counter is read. This 8
    // is a number of passes, not of stores.
    for (int i = 0; i < 8; ++i)
        hvn::FileSystemSqlStore::PumpAll();
    uint64_t before = hvn::SystemAllocator::AllocationCount();
    for (int i = 0; i < 100; ++i)
        hvn::FileSystemSqlStore::PumpAll();
    uint64_t after = hvn::SystemAllocator::AllocationCount();
    std::printf("heap allocations per pump of %d idle stores: %.2f (target 0)\n", kStores,
                double(after - before) / 100.0);

    // The recorder's clock reads this variable by reference, so it must outlive the recorder. It
    // moves on by one per sample.
    uint64_t now = 1000;
    hvn::TaggedInputRecorder recorder {[&now] { return now; }, [] { return true; }};
    before = hvn::SystemAllocator::AllocationCount();
    for (int i = 0; i < 1000; ++i) {
        ++now;
        (void)recorder.RecordMotion(i, i, 0, 0);
    }
    after = hvn::SystemAllocator::AllocationCount();
    std::printf("heap allocations per recorded mouse sample: %.3f (target 0)\n", double(after - before) / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    ReportAllocations();
    hvn::bench::RegisterPair("PumpEightIdleStores", KilnPump, ReferenceSum);
    const int result = hvn::bench::RunPairs(argc, argv);
    // Releases the list's references while main is still running, rather than during static
    // destruction.
    Stores().clear();
    return result;
}
