// Start-up's object construction and the mode-change path: SetMode through 34 listeners against
// 34 virtual calls in a loop, and the tick's idle expiry of a cache whose entries are all young
// against the single comparison that decides it. Heap allocations during the measured loops are
// reported beside the times.

#include "BenchRatio.h"

#include "app/KilnApp.h"
#include "app/StartupHolders.h"
#include "core/Allocator.h"
#include "core/HeapShared.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Every heap allocation of the process goes through the program allocator, which counts them.
uint64_t Allocations()
{
    return hvn::SystemAllocator::AllocationCount();
}

uint64_t Frees()
{
    return hvn::SystemAllocator::FreeCount();
}

} // namespace

namespace {

constexpr int kListeners = 34;

class CountingListener final : public hvn::AppModeListener {
public:
    void OnModeChanged(hvn::AppMode, hvn::AppMode next) override { sum += int32_t(next); }
    int64_t sum = 0;
};

void KilnSetMode(benchmark::State& state)
{
    hvn::KilnApp app;
    std::vector<CountingListener> listeners(kListeners);
    for (CountingListener& listener : listeners)
        app.AddModeListener(&listener);
    bool game = false;
    uint64_t before = Allocations();
    for (auto _ : state) {
        game = !game;
        app.SetMode(game ? hvn::AppMode::Game : hvn::AppMode::Lobby);
    }
    state.counters["allocations"] = double(Allocations() - before);
    benchmark::DoNotOptimize(listeners[0].sum);
}

void VirtualCalls(benchmark::State& state)
{
    std::vector<CountingListener> listeners(kListeners);
    std::vector<hvn::AppModeListener*> pointers;
    for (CountingListener& listener : listeners)
        pointers.push_back(&listener);
    hvn::AppMode mode = hvn::AppMode::Start;
    bool game = false;
    for (auto _ : state) {
        game = !game;
        hvn::AppMode next = game ? hvn::AppMode::Game : hvn::AppMode::Lobby;
        for (size_t i = pointers.size(); i-- > 0;)
            pointers[i]->OnModeChanged(mode, next);
        mode = next;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(listeners[0].sum);
}

using BigCache = hvn::LruCache<hvn::HeldObject, 10000>;

void KilnExpireYoung(benchmark::State& state)
{
    auto cache = std::make_unique<BigCache>(0);
    for (uint64_t key = 0; key < 10000; ++key)
        cache->Put(hvn::MakeHeapShared<hvn::HeldObject>(), key);
    uint64_t before = Allocations();
    for (auto _ : state)
        cache->ExpireIdle(~uint64_t(0));
    state.counters["allocations"] = double(Allocations() - before);
    benchmark::DoNotOptimize(cache->Size());
}

void OneComparison(benchmark::State& state)
{
    uint64_t stamp = 0;
    uint64_t lastUse = 0;
    uint64_t age = ~uint64_t(0);
    for (auto _ : state) {
        ++stamp;
        benchmark::DoNotOptimize(stamp);
        bool old = stamp - lastUse >= age;
        benchmark::DoNotOptimize(old);
    }
}

// The construction's holder steps on a bare application (the steps that need servers, archives
// or definitions are left out): time, the heap blocks taken and the blocks still held after.
void CreateHolders(benchmark::State& state)
{
    std::vector<hvn::CreationStep<hvn::KilnApp>> rows(hvn::KilnApp::CreationSteps().begin(),
                                                      hvn::KilnApp::CreationSteps().end());
    for (auto& row : rows) {
        if (row.step == 2 || row.step == 11 || row.step == 13)
            row.build = nullptr;
    }
    uint64_t blocks = 0;
    uint64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<hvn::KilnApp>();
        uint64_t blocksBefore = Allocations();
        uint64_t freesBefore = Frees();
        state.ResumeTiming();
        hvn::RunCreation<hvn::KilnApp>(
            std::span<const hvn::CreationStep<hvn::KilnApp>>(rows), *app, {},
            [&](hvn::AppModeListener* listener) { app->AddModeListener(listener); },
            [](const hvn::CreationStep<hvn::KilnApp>&, bool) {}, [] { return false; });
        state.PauseTiming();
        blocks = Allocations() - blocksBefore;
        kept = (Allocations() - blocksBefore) - (Frees() - freesBefore);
        app.reset();
        state.ResumeTiming();
    }
    state.counters["blocks"] = double(blocks);
    state.counters["blocks kept"] = double(kept);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("SetMode34Listeners", KilnSetMode, VirtualCalls);
    hvn::bench::RegisterPair("ExpireIdle10kYoung", KilnExpireYoung, OneComparison);
    benchmark::RegisterBenchmark("CreateSubsystemObjectsHolders", CreateHolders)->Unit(benchmark::kMicrosecond);
    return hvn::bench::RunPairs(argc, argv);
}
