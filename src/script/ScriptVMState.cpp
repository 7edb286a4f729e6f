#include "script/ScriptVMState.h"

namespace hvn {

ScriptVMState::ScriptVMState() = default;

void ScriptVMState::ResetAfterRun()
{
    script.Reset();
    // Frames keep their local vectors for the next call at their depth, but not the callers'
    // scripts: a stale reference would keep a script from ever leaving the cache.
    for (ScriptCallFrame& frame : frames)
        frame.script.Reset();
    domains.fill(nullptr);
    alternateDomains.fill(nullptr);
    hookEventValue = 0;
}

bool ScriptVMState::Prepare(const ScriptRef& run)
{
    uint64_t slots = uint64_t(run->intLocalCount) + uint64_t(run->objectLocalCount) + uint64_t(run->longLocalCount);
    if (slots > kMaxLocalSlots)
        return false;
    intLocals.resize(size_t(run->intLocalCount));
    objectLocals.resize(size_t(run->objectLocalCount));
    longLocals.resize(size_t(run->longLocalCount));
    script = run;
    intCount = 0;
    objectCount = 0;
    longCount = 0;
    frameCount = 0;
    frameLocalSlots = 0;
    eventComponentKey = 0;
    pc = -1;
    return true;
}

void ScriptVMState::BindDomain(uint32_t domainId, VarDomain* domain, bool alternateMap)
{
    if (domainId >= kDomainSlots)
        return;
    (alternateMap ? alternateDomains : domains)[domainId] = domain;
}

} // namespace hvn
