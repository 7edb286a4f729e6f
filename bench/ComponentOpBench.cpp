// 100,000 passes of a script loop that reads a component's width by id (1027) and sets its
// transparency by id (392), beside the same loop with two integer additions in their place; both
// run through Interpret on the same runner. The allocation count per pass shows that the
// component frames allocate nothing.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kPasses = 100000;
constexpr int32_t kInterfaceId = 9;
constexpr int32_t kUid = kInterfaceId << 16 | 1;

class NoFiles final : public hvn::ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return {}; }
};

struct Instruction {
    uint16_t opcode;
    int32_t operand;
};

// Locals: 0 = i, 2 = n. Each pass: the loop test, the two operations with their operands (or two
// constant additions), i = i + 1 and the jump back.
hvn::ScriptRef LoopScript(bool components)
{
    std::vector<Instruction> code = { { 397, 0 }, { 397, 2 } };
    std::vector<Instruction> body;
    if (components)
        body = { { 1716, kUid }, { 1027, 0 }, { 590, 0 }, { 1716, 200 }, { 1716, kUid }, { 392, 0 } };
    else
        body = { { 1716, 3 }, { 1716, 4 }, { 1484, 0 }, { 1716, 5 }, { 1484, 0 }, { 590, 0 } };
    const int32_t tail = 5;  // i = i + 1, then the jump
    code.push_back({ 1608, int32_t(body.size()) + tail });
    code.insert(code.end(), body.begin(), body.end());
    code.insert(code.end(), { { 397, 0 }, { 1716, 1 }, { 1484, 0 }, { 1370, 0 } });
    code.push_back({ 918, -int32_t(code.size()) - 1 });
    code.insert(code.end(), { { 1716, 0 }, { 1586, 0 } });
    hvn::ScriptRef script = hvn::MakeScriptRecord();
    script->id = components ? 1 : 2;
    script->intLocalCount = 3;
    for (const Instruction& i : code) {
        script->opcodes.push_back(i.opcode);
        script->operands.push_back(i.operand);
    }
    return script;
}

struct Setup {
    NoFiles files;
    hvn::LoggingScriptErrorReporter reporter;
    hvn::ScriptCache cache { &files, nullptr, nullptr };
    hvn::ScriptRunner runner { nullptr, &cache, &reporter };
    hvn::InterfaceRecordTable records;
    hvn::InterfaceStore store { &records, hvn::MakeRecordComponent };

    Setup()
    {
        hvn::SharedPtr<hvn::DecodedInterface> decoded = hvn::MakeHeapShared<hvn::DecodedInterface>();
        decoded->interfaceId = kInterfaceId;
        for (uint16_t index = 0; index < 2; ++index) {
            hvn::ComponentPtr component = hvn::MakeRecordComponent(&store, 3, 0);
            component->interfaceId = kInterfaceId;
            component->componentIndex = index;
            component->computedWidth = 40 + index;
            decoded->components.PushBack({ 0, component });
        }
        store.Adopt(decoded);
        runner.SetInterfaceStore(&store);
    }
};

void Run(benchmark::State& state, bool components)
{
    Setup setup;
    const hvn::ScriptRef script = LoopScript(components);
    auto once = [&] {
        hvn::ScriptVMState* vm = setup.runner.AcquireState(script);
        vm->intLocals[0] = 0;
        vm->intLocals[2] = kPasses;
        if (setup.runner.Interpret(*vm, 5000000) != nullptr)
            std::abort();
    };
    once();
    const uint64_t before = hvn::SystemAllocator::AllocationCount();
    for (auto _ : state)
        once();
    const uint64_t allocations = hvn::SystemAllocator::AllocationCount() - before;
    state.counters["allocs_per_pass"] = double(allocations) / double(state.iterations() * kPasses);
    state.SetItemsProcessed(state.iterations() * kPasses);
}

void KilnComponentOps(benchmark::State& state) { Run(state, true); }
void IntegerAdds(benchmark::State& state) { Run(state, false); }

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ComponentOpsById100k", KilnComponentOps, IntegerAdds);
    return hvn::bench::RunPairs(argc, argv);
}
