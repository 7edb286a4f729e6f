// The done-objectives value total (op 1273) over 2,000 objectives with nested requirements, run
// through the script runner against a definition registry served from the tests' in-memory
// record source; the reference is the floor of any memoised total: the same nested-objective
// graph and stat tests walked once per run through a std::unordered_map memo.

#include "BenchRatio.h"

#include "definitions/FakeRecordSource.h"  // tests/definitions
#include "definitions/TestValueTypes.h"    // tests/definitions

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/ScriptVMState.h"
#include "vars/StatTable.h"

#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kObjectives = 2000;
// Objectives nest their next two within blocks of this many, so that chains stay short.
constexpr int32_t kBlock = 20;
constexpr int32_t kStats = 3;
constexpr uint32_t kObjectiveType = 85;

// Objective i: value M (i % 5) + 1; one part: stat i % 3 at least i % 4, and the next two
// objectives of its block done.
struct Objective {
    int32_t value = 0;
    int32_t stat = 0;
    int32_t threshold = 0;
    std::vector<int32_t> nested;
};

// Both benchmarks build their objectives here, which keeps the scripted total and the reference on
// the same graph.
std::vector<Objective> Objectives()
{
    std::vector<Objective> out(kObjectives);
    for (int32_t i = 0; i < kObjectives; ++i) {
        Objective& o = out[size_t(i)];
        o.value = i % 5 + 1;
        o.stat = i % kStats;
        o.threshold = i % 4;
        // The division keeps links inside a block: 17 nests 18 and 19, 18 nests only 19, and 19
        // nests nothing. Links always point to a higher id, so there are no cycles and a chain
        // visits at most 20 objectives.
        for (int32_t n = i + 1; n <= i + 2 && n / kBlock == i / kBlock; ++n)
            o.nested.push_back(n);
    }
    return out;
}

// Value, threshold and stat are each small enough for one byte. Nested ids take three bytes,
// highest first; the top one can stay 0 because ids are below 2000, so 1999 is written as 0, 7,
// 207.
std::vector<uint8_t> Record(const Objective& o)
{
    std::vector<uint8_t> r { 5, uint8_t(o.value), 12, 1, 0, uint8_t(o.threshold), 1, 1, 0, uint8_t(o.stat) };
    r.push_back(15);
    r.push_back(uint8_t(o.nested.size()));
    for (int32_t n : o.nested) {
        r.push_back(0);
        r.push_back(uint8_t(n >> 8));
        r.push_back(uint8_t(n));
    }
    r.push_back(0);
    return r;
}

// Stat levels 1, 2, 3: thresholds of 3 fail on stats 0 and 1.
int32_t StatLevel(int32_t stat) { return stat + 1; }

class Environment final : public ScriptEnvironment {
public:
    const ConfigDefinitions* Definitions() const override { return registry; }
    const StatTable* Stats() const override { return &stats; }
    const ConfigDefinitions* registry = nullptr;
    StatTable stats;
};

// The script is put together by hand in KilnTotal, so there is no file to serve.
class NoFiles final : public ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return {}; }
};

struct Registry {
    Registry()
    {
        // Each handle is numbered by its slot, and the pointers refer to handles inside this same
        // object, so a Registry has to stay where it was built.
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        // All other creator slots stay empty, so the objective type is the only one the registry
        // can create.
        ConfigDefinitions::CreatorTable creators {};
        creators[kObjectiveType] = ConfigDefinitions::DefaultCreators()[kObjectiveType];
        // An id is split into a group of 128 and a place within it: 1999 goes to group 15, record
        // 79.
        for (int32_t i = 0; i < kObjectives; ++i)
            source.Put(uint32_t(i) >> 7, uint32_t(i) & 127, Record(objectives[size_t(i)]));
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), creators,
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
        // Loading moves on with repeated BuildTypes calls. The limit of 50 turns a load that gets
        // stuck into an abort below instead of an endless loop.
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        if (!registry->IsReady())
            std::abort();
        environment.registry = registry.get();
        environment.stats.Reset(kStats);
        for (int32_t s = 0; s < kStats; ++s)
            environment.stats[size_t(s)].currentLevel = StatLevel(s);
    }

    std::vector<Objective> objectives = Objectives();
    test::TestValueTypes types;
    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    // Declared after the source, handles and language it was given pointers to, so it is destroyed
    // before them.
    std::unique_ptr<ConfigDefinitions> registry;
    Environment environment;
};

// An objective is done when its own stat test passes and its nested ones are done. In the block
// from 40 to 59, objectives 59 down to 56 pass; 55 needs level 3 on stat 1, which has 2, so it
// fails and so does everything below it.
int32_t ReferenceState(const std::vector<Objective>& objectives, std::unordered_map<int32_t, bool>& memo, int32_t id)
{
    if (auto it = memo.find(id); it != memo.end())
        return it->second;
    const Objective& o = objectives[size_t(id)];
    bool done = StatLevel(o.stat) >= o.threshold;
    // The recursive call stands left of the &&, so nested objectives are visited even when the
    // result is already false.
    for (int32_t n : o.nested)
        done = ReferenceState(objectives, memo, n) && done;
    memo.emplace(id, done);
    return done;
}

int64_t ReferenceTotal(const std::vector<Objective>& objectives)
{
    std::unordered_map<int32_t, bool> memo;
    // Room for far more than 2000 entries, so the map does not rehash while it fills.
    memo.reserve(8192);
    for (int32_t id = 0; id < kObjectives; ++id)
        ReferenceState(objectives, memo, id);
    int64_t sum = 0;
    // After the loop above the memo holds each id exactly once, so a value is added once however
    // many objectives nest it.
    for (const auto& [id, done] : memo)
        if (done)
            sum += objectives[size_t(id)].value;
    return sum;
}

void KilnTotal(benchmark::State& state)
{
    // Static, so the registry is loaded once and reused when the benchmark function is called
    // again with another iteration count.
    static Registry registry;
    NoFiles files;
    LoggingScriptErrorReporter reporter;
    ScriptCache scripts(&files, nullptr, nullptr);
    ScriptRunner runner(nullptr, &scripts, &reporter);
    runner.SetEnvironment(&registry.environment);
    ScriptRef script = MakeScriptRecord();
    script->opcodes = { 1273, 1586 };
    script->operands = { 0, 0 };
    // Worked out once before timing starts; the loop then compares every run with it.
    const int64_t expected = ReferenceTotal(registry.objectives);
    for (auto _ : state) {
        ScriptVMState* vm = runner.AcquireState(script);
        // A run counts only if Interpret returns null and the expected total is the single integer
        // left on the stack; anything else aborts rather than timing a wrong answer.
        if (runner.Interpret(*vm, 100) != nullptr || vm->intCount != 1 || int64_t(vm->intStack[0]) != expected)
            std::abort();
    }
    runner.SetEnvironment(nullptr);
    state.counters["objectives/s"] = benchmark::Counter(double(kObjectives), benchmark::Counter::kIsIterationInvariantRate);
}

void ReferenceWalk(benchmark::State& state)
{
    // The objectives are built outside the loop, but the memo is made afresh in each iteration, so
    // its allocation and filling are timed.
    const std::vector<Objective> objectives = Objectives();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceTotal(objectives));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("DoneObjectivesTotal2000", KilnTotal, ReferenceWalk);
    return hvn::bench::RunPairs(argc, argv);
}
