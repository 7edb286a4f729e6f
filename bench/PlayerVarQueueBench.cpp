// PopDueChange draining 1,000 due server values in one tick, against a bare std::unordered_map
// copy of the same values and against the 20 ms tick budget (the "tick_share" counter is the
// fraction of one tick the drain takes).

#include "BenchRatio.h"

#include "core/AnyValue.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarValue.h"

#include <cstdint>
#include <unordered_map>

namespace {

// Compares two ways of making a batch of queued integer values current. KilnDrain pops a
// PlayerVarDomain until it reports nothing left; StdCopy walks a hash map of ids, copies each
// value between two maps and erases the id. Both refill their queue with the timer paused, so only
// the drain is measured.
constexpr int32_t kDue = 1000;
constexpr double kTickSeconds = 0.020;

void KilnDrain(benchmark::State& state)
{
    hvn::PlayerVarDomain domain([] { return uint64_t(100000); });
    int64_t commits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t id = 0; id < kDue; ++id)
            domain.ReceiveServerValue(id, hvn::MakeIntValue(id));
        state.ResumeTiming();
        // -1 marks an empty queue, which cannot clash with a real id because the ids used here run
        // from 0 to 999.
        while (domain.PopDueChange() != -1)
            ++commits;
    }
    benchmark::DoNotOptimize(commits);
    // Rate plus invert yields measured time / (iterations x 0.020): 100 iterations in 0.1 s give
    // 0.1 / 2 = 0.05, a twentieth of a tick.
    state.counters["tick_share"] = benchmark::Counter(double(state.iterations()) * kTickSeconds,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void StdCopy(benchmark::State& state)
{
    std::unordered_map<int32_t, hvn::TypedValue> received;
    std::unordered_map<int32_t, hvn::TypedValue> visible;
    std::unordered_map<int32_t, uint64_t> queue;
    int64_t commits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t id = 0; id < kDue; ++id) {
            received[id] = hvn::MakeIntValue(id);
            queue[id] = 1;
        }
        state.ResumeTiming();
        // erase returns the next iterator, so the walk survives removing its own element; the id
        // is read before that.
        for (auto it = queue.begin(); it != queue.end(); it = queue.erase(it)) {
            hvn::AssignValue(visible[it->first], received[it->first]);
            ++commits;
        }
    }
    benchmark::DoNotOptimize(commits);
    state.counters["tick_share"] = benchmark::Counter(double(state.iterations()) * kTickSeconds,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("PopDueChange1000", KilnDrain, StdCopy);
    return hvn::bench::RunPairs(argc, argv);
}
