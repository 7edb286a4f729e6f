/*
 * Gives the graphics operations their shared base: a null-tolerant way from the VM state to the
 * host, the check made on each binding, and a display-mode list derived from the desktop size.
 * Registration runs the three groups against one table, so an opcode claimed by two of them fails
 * verification. The figure builders gather a tracker's or probe's readings into one struct.
 */
#include "script/ScriptOpsGraphics.h"

#include "archive/PrefetchTracker.h"
#include "core/Assertions.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptGraphicsHost.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "settings/HardwareProbe.h"

namespace hvn {

int32_t ScriptDisplayModes::Find(ScriptDisplayMode mode) const
{
    for (uint32_t i = 0; i < count; ++i) {
        if (modes[i] == mode)
            return int32_t(i);
    }
    return -1;
}

ScriptPrefetchFigures ScriptPrefetchFigures::Of(const PrefetchTracker& tracker)
{
    return { tracker.State(), tracker.Rate(), tracker.Records() };
}

ScriptProbeFigures ScriptProbeFigures::Of(const HardwareProbe& probe)
{
    return { probe.ResultValue(), probe.SampleSlotCount(), probe.PendingSampleCount() };
}

ScriptDisplayModes ScriptGraphicsHost::DisplayModes() const
{
    ScriptDisplayModes list;
    int32_t width = 0;
    int32_t height = 0;
    if (!DesktopSize(width, height))
        return list;
    list.modes[0] = { width, height };
    // Integer halves: a 1367x768 desktop lists 1367x768 and 683x384.
    list.modes[1] = { width / 2, height / 2 };
    list.count = 2;
    return list;
}

namespace ScriptOp {

ScriptGraphicsHost* GraphicsHostOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment().Graphics() : nullptr;
}

void BindGraphicsOp(ScriptOpTable::Table& table, uint16_t opcode, ScriptHandler handler)
{
    // The range check comes first because the next line already indexes the table with the opcode.
    KILN_VERIFY(opcode < ScriptOpTable::kOpcodeCount);
    KILN_VERIFY(table[opcode].handler == &ScriptOpTable::NoHandler);
    table[opcode].handler = handler;
}

void RegisterGraphicsOps(ScriptOpTable::Table& table)
{
    RegisterGraphicsOptionOps(table);
    RegisterGraphicsDisplayOps(table);
    RegisterPrefetchProgressOps(table);
}

} // namespace ScriptOp

} // namespace hvn
