/*
 * Readies a reusable run state and clears it again. Before a run, the locals are sized and the
 * counters zeroed; afterwards, references to outside objects are dropped while the storage stays.
 * The credential flag decides whether object values are also wiped.
 */
#include "script/ScriptVMState.h"

#include <new>

namespace hvn {

bool ScriptIntArray::Reset(int32_t n)
{
    if (n < 0 || n > kMaxScriptArrayLength)
        return false;
    if (n == 0)
        return true;
    storage.assign(size_t(n), 0);
    length = n;
    return true;
}

bool ResizeScriptArray(U32Array& array, int32_t n)
{
    if (n < 0 || n > kMaxScriptArrayLength)
        return false;
    array.Resize(size_t(n));
    return true;
}

ScriptVMState::ScriptVMState() = default;

void WipeObjectValue(TypedValue& value)
{
    // Most of the stack was never written by the run: an empty slot has nothing to wipe.
    if (value.value.IsEmpty() && value.baseType == nullptr)
        return;
    if (value.value.TypeId() == AnyValue::TypeIdString()) {
        String& text = *std::launder(reinterpret_cast<String*>(value.value.Storage()));
        // Volatile keeps the compiler from dropping these writes as dead stores, since the text is
        // discarded right after.
        volatile char* bytes = text.Data();
        for (size_t i = 0; i < text.Length(); ++i)
            bytes[i] = 0;
    }
    value = TypedValue();
}

void ScriptVMState::ResetAfterRun()
{
    // Must come before objectHighWater is zeroed below, because that mark bounds the stack wipe.
    // Popping leaves values in place: three pushes and three pops give objectCount 0 but a mark of
    // 3, so slots 0 to 2 are wiped.
    if (heldCredentials) {
        for (TypedValue& value : objectLocals)
            WipeObjectValue(value);
        for (uint32_t i = 0; i < objectHighWater && i < kStackSize; ++i)
            WipeObjectValue(objectStack[i]);
        for (ScriptCallFrame& frame : frames)
            for (TypedValue& value : frame.objectLocals)
                WipeObjectValue(value);
        heldCredentials = false;
    }
    for (ScriptSubjectSlot& subject : subjects)
        subject.Release();
    activeA.Release();
    activeB.Release();
    script.Reset();
    // Frames keep their local vectors for the next call at their depth, but not the callers'
    // scripts: a stale reference would keep a script from ever leaving the cache.
    for (ScriptCallFrame& frame : frames)
        frame.script.Reset();
    objectHighWater = 0;
    domains.fill(nullptr);
    alternateDomains.fill(nullptr);
    hookEventValue = 0;
    selectedList = nullptr;
    selectedChannel = nullptr;
    composed = ComposedMessage {};
}

bool ScriptVMState::Prepare(const ScriptRef& run)
{
    // Widened before adding so the sum cannot wrap; 65,535 of each kind makes 196,605, within the
    // bound of 1,048,576.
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
    // One before the first instruction: pc must advance before Operand() may index with it.
    pc = -1;
    return true;
}

void ScriptVMState::BindDomain(uint32_t domainId, VarDomain* domain, bool alternateMap)
{
    // An id of 10 or more is ignored, and Domain() answers null for it.
    if (domainId >= kDomainSlots)
        return;
    (alternateMap ? alternateDomains : domains)[domainId] = domain;
}

} // namespace hvn
