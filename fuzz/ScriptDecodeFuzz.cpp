// Decodes arbitrary bytes as a compiled client script and runs what decodes with a small
// instruction limit. Every id a gosub names answers with the same file, so calls nest until their
// bound. The component operations find interface 0 with one component of every type (ids 0 to
// 12, index 12 empty), made anew for each input. The operations that wait for the local player
// record and its entity find neither at first: a run that waits is parked, and the next tick,
// with both in place, resumes it. A read outside the file or the machine's state, a run parked
// other than as it promises, or a run that does not end once what it waited for is there, is a
// finding.
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "login/LocalPlayerInfo.h"
#include "script/Script.h"
#include "script/ScriptCache.h"
#include "script/ScriptDecoder.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptOpsCamera.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/ScriptStatus.h"
#include "ui/Component.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace hvn;

namespace {

class SameFile final : public ScriptFileSource {
public:
    std::span<const uint8_t> ScriptFile(uint32_t) override { return bytes; }
    std::span<const uint8_t> bytes;
};

class Quiet final : public ScriptErrorReporter {
public:
    void Report(const char*, const uint64_t*, uint64_t, uint32_t) override {}
    void ReportCrash(const char*, const uint64_t*, uint64_t, uint32_t) override {}
};

// Interface 0: a container with every other type as its children, and an empty index.
void AdoptEveryType(InterfaceStore& store)
{
    static constexpr uint8_t kTypes[] = { 0, 3, 4, 5, 6, 9, 10, 11, 12, 13, 15, 16 };
    SharedPtr<DecodedInterface> decoded = MakeHeapShared<DecodedInterface>();
    decoded->interfaceId = 0;
    uint16_t index = 0;
    for (uint8_t type : kTypes) {
        ComponentPtr component = MakeRecordComponent(&store, type, 0);
        if (!component)
            abort();
        component->interfaceId = 0;
        component->componentIndex = index++;
        decoded->components.PushBack({ 0, component });
    }
    decoded->components.PushBack({ 1, ComponentPtr() });
    store.Adopt(decoded);
}

// The local player record and its entity, present only once a run has waited for them.
struct PlayerWorld {
    ScriptEnvironment environment;
    LocalPlayerInfo player;
    ScriptPlayerEntity entity;
    bool present = false;

    PlayerWorld()
    {
        environment.Client().localPlayer = [this]() -> const LocalPlayerInfo* { return present ? &player : nullptr; };
        environment.Lobby().playerEntity = [this]() -> const ScriptPlayerEntity* { return present ? &entity : nullptr; };
    }
};

// Every state free, no run parked and the count within the limit and its one started
// instruction.
bool RunnerAtRest(ScriptRunner& runner)
{
    for (uint32_t slot = 0; slot < ScriptRunner::kStateCount; ++slot)
        if (runner.InUse(slot))
            return false;
    return runner.Suspended().empty() && runner.Counter() <= 2001;
}

// The operations that wait for the world's camera, which this program never has: a run waiting
// on one of them stays parked whatever else is there.
const ScriptOpTable::Table& CameraOperations()
{
    static const ScriptOpTable::Table table = [] {
        ScriptOpTable::Table camera {};
        for (ScriptOpEntry& entry : camera)
            entry.handler = &ScriptOpTable::NoHandler;
        ScriptOp::RegisterCameraOps(camera);
        ScriptOp::RegisterCameraPositionOps(camera);
        return camera;
    }();
    return table;
}

// True when the only parked run is `state`, its slot still taken and its next instruction one of
// the camera's operations.
bool ParkedOnTheCamera(ScriptRunner& runner, const ScriptVMState* state)
{
    const std::vector<ScriptRunner::SuspendedRun>& parked = runner.Suspended();
    if (parked.size() != 1 || parked[0].state != state || !runner.InUse(0))
        return false;
    const int32_t next = state->pc + 1;
    if (next < 0 || next >= state->script->InstructionCount())
        return false;
    const uint16_t opcode = state->script->opcodes[size_t(next)];
    return opcode < CameraOperations().size() && CameraOperations()[opcode].handler != &ScriptOpTable::NoHandler;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The runner and its 32 states are built once, as in the client; the cache is new for each
    // input so that no earlier input's script answers a call.
    static Quiet quiet;
    static PlayerWorld world;
    static ScriptRunner runner(nullptr, nullptr, &quiet);
    runner.SetEnvironment(&world.environment);
    world.present = false;
    SameFile files;
    files.bytes = { data, size };
    ScriptCache cache(&files, nullptr, nullptr);
    runner.SetCache(&cache);
    static const InterfaceRecordTable records;
    InterfaceStore store(&records, MakeRecordComponent);
    AdoptEveryType(store);
    runner.SetInterfaceStore(&store);

    ScriptRef script;
    if (cache.Get(1, script) != ArchiveStatus::Ready)
        return 0;
    if (script->InstructionCount() > Script::kMaxInstructions)
        abort();
    ScriptVMState* state = runner.AcquireState(script);
    if (state == nullptr)
        return 0;
    const ScriptStatus* status = runner.Interpret(*state, 2000);
    if (status != nullptr && status->code == ScriptStatusCode::Suspend) {
        // Parked with its state still taken and its limit, to run the waiting instruction again.
        const std::vector<ScriptRunner::SuspendedRun>& parked = runner.Suspended();
        if (!runner.InUse(0) || parked.size() != 1 || parked[0].state != state || parked[0].limit != 2000
            || runner.Counter() > 2001 || state->pc < -1 || state->pc >= state->script->InstructionCount())
            abort();
        // The other operations that wait need a world, a camera, a sprite atlas or a chat codec,
        // none of which this program has: with the player there, the resumed run ends this tick
        // or waits on one of the camera's operations.
        world.present = true;
        runner.Tick();
        // Still parked, it must be waiting for the camera; it is let go, as the runner's state
        // would otherwise stay taken for the next input.
        if (!runner.Suspended().empty()) {
            if (!ParkedOnTheCamera(runner, state))
                abort();
            runner.Suspended().clear();
            runner.ReleaseState(*state);
        }
    }
    runner.SetCache(nullptr);
    runner.SetInterfaceStore(nullptr);
    if (!RunnerAtRest(runner))
        abort();
    return 0;
}
