// A hook run through the runner's entry point (script lookup, state, three magic arguments
// replaced by event data, domains bound) beside acquiring a state and interpreting the same
// two-instruction script directly: the difference is the entry point's own cost. The hook side
// also counts the allocations per run, which must be 0.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "script/ScriptCache.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "ui/HookRequest.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kScriptId = 1;

// The file of "PushIntLocal 0; Return" with three int locals and three int arguments: the empty
// name, the two instructions (397 has a 32-bit operand, 1586 a byte), the instruction count, the
// six local and argument counts, an empty switch block and its length.
std::vector<uint8_t> ScriptFile()
{
    return { 0,
             0x01, 0x8D, 0, 0, 0, 0,
             0x06, 0x32, 0,
             0, 0, 0, 2,
             0, 3, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0,
             0,
             0, 1 };
}

class OneFile final : public hvn::ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t id) override
    {
        if (id != kScriptId)
            return {};
        return { bytes.data(), bytes.size() };
    }
    std::vector<uint8_t> bytes = ::ScriptFile();
};

class NoReports final : public hvn::ScriptErrorReporter {
public:
    void Report(const char*, const uint64_t*, uint64_t, uint32_t) override { std::abort(); }
    void ReportCrash(const char*, const uint64_t*, uint64_t, uint32_t) override {}
};

struct Setup {
    OneFile files;
    NoReports reporter;
    hvn::ScriptCache cache { &files, nullptr, nullptr };
    hvn::ScriptRunner runner { nullptr, &cache, &reporter };
};

void KilnRunHook(benchmark::State& state)
{
    Setup setup;
    hvn::HookRequest request;
    request.scriptId = int32_t(kScriptId);
    request.mouseX = 10;
    request.mouseY = 20;
    for (uint32_t magic : { 0x80000001u, 0x80000002u, 0x80000003u }) {
        hvn::AnyValue value;
        value.SetU32(magic);
        request.arguments.PushBack(value);
    }
    // The first run decodes and caches the script and sizes the state.
    setup.runner.RunHook(request, hvn::ScriptRunner::kDefaultLimit);
    const uint64_t before = hvn::SystemAllocator::AllocationCount();
    for (auto _ : state)
        setup.runner.RunHook(request, hvn::ScriptRunner::kDefaultLimit);
    const uint64_t allocations = hvn::SystemAllocator::AllocationCount() - before;
    state.counters["allocs_per_run"] = double(allocations) / double(state.iterations());
}

void ReferenceInterpret(benchmark::State& state)
{
    Setup setup;
    hvn::ScriptRef script;
    if (setup.cache.Get(kScriptId, script) != hvn::ArchiveStatus::Ready)
        std::abort();
    for (auto _ : state) {
        hvn::ScriptVMState* vm = setup.runner.AcquireState(script);
        if (vm == nullptr)
            std::abort();
        setup.runner.Interpret(*vm, hvn::ScriptRunner::kDefaultLimit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("RunHookThreeMagicArguments", KilnRunHook, ReferenceInterpret);
    return hvn::bench::RunPairs(argc, argv);
}
