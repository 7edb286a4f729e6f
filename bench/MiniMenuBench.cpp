// One option-menu tick (reset, 500 adds over 100 group keys, update) against pushing 500 shared
// references into a std::vector and ordering them with std::stable_partition by class; then the
// heap allocations of a warmed-up tick with 48 options.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "ui/MiniMenuTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Only 1004 reaches the limit of 1000 in ReferenceTick, so its partition moves 83 of the 500
// references to the front.
constexpr int32_t kCodes[] = { 18, 3, 44, 1004, 9, 2 };

// The group key is i % 100: with 499 options, keys 0 to 98 get five options each and key 99 gets
// four. Five targets against six codes repeat a pairing only after 30 options.
void FillTick(kiln_test::MenuFixture& f, int32_t options)
{
    f.menu.Reset(true);
    static const char* kTargets[] = { "Tree", "Rock", "Goblin", "Coins", "Door" };
    for (int32_t i = 0; i < options; ++i)
        f.menu.AddValueOption("Op", kTargets[i % 5], 1, kCodes[i % 6], {}, -1, i, 0, 0, i % 100, 0, false, nullptr,
                              false, 2);
    f.menu.Update();
}

void KilnTick(benchmark::State& state)
{
    // Built once outside the loop, so the ticks reuse the same menu.
    auto f = std::make_unique<kiln_test::MenuFixture>();
    for (auto _ : state) {
        FillTick(*f, 499);
        benchmark::DoNotOptimize(f->menu.Entries().Size());
    }
}

struct Option {
    int32_t code;
};

void ReferenceTick(benchmark::State& state)
{
    std::vector<hvn::SharedPtr<Option>> list;
    for (auto _ : state) {
        // Drops the references but keeps the vector's capacity, so later passes do not grow it
        // again.
        list.clear();
        for (int32_t i = 0; i < 500; ++i)
            list.push_back(hvn::MakeHeapShared<Option>(Option { kCodes[i % 6] }));
        std::stable_partition(list.begin(), list.end(), [](const hvn::SharedPtr<Option>& o) { return o->code >= 1000; });
        benchmark::DoNotOptimize(list.data());
    }
}

// Eight ticks warm the menu up before the counter is read, then 100 ticks are averaged: 250
// allocations would print 2.50. The figure is only printed, never enforced.
void ReportAllocations()
{
    kiln_test::MenuFixture f;
    for (int32_t i = 0; i < 8; ++i)
        FillTick(f, 47);
    const uint64_t before = hvn::SystemAllocator::AllocationCount();
    for (int32_t i = 0; i < 100; ++i)
        FillTick(f, 47);
    const uint64_t after = hvn::SystemAllocator::AllocationCount();
    std::printf("heap allocations per warmed-up tick with 48 options: %.2f (target 0)\n",
                double(after - before) / 100.0);
}

} // namespace

int main(int argc, char** argv)
{
    ReportAllocations();
    hvn::bench::RegisterPair("MenuTick500", KilnTick, ReferenceTick);
    return hvn::bench::RunPairs(argc, argv);
}
