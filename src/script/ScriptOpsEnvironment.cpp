// The operations that read the client's environment (window focus, clipboard, display values,
// archive progress, disk-cache use), report a script error and go on, and those the client
// answers with fixed empty results.

#include "script/ScriptEnvironment.h"
#include "script/ScriptNumeric.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOps.h"
#include "script/ScriptRunner.h"
#include "storage/InstanceLock.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

namespace hvn {

namespace {

using script_op::PushIntResult;

ScriptClientState& EnvironmentClientOf(ScriptVMState& state) { return state.runner->Environment().Client(); }

const ScriptStatus* PushEmptyText(ScriptVMState& state)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->AssignString(String());
    return ScriptStatuses::Ok();
}

// The length of the longest prefix of text (at most cap bytes) that ends on a code-point boundary.
size_t CutAtCodePoint(const char* text, size_t length, size_t cap)
{
    if (length <= cap)
        return length;
    size_t end = cap;
    // Step back over continuation bytes to the start of the code point that crosses the cap.
    while (end > 0 && (uint8_t(text[end]) & 0xC0u) == 0x80u)
        --end;
    return end;
}

} // namespace

size_t ScriptClipboardLength(const char* text, size_t length) { return CutAtCodePoint(text, length, kMaxScriptTextLength); }

namespace ScriptOp {

const ScriptStatus* WindowHasFocus(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState& client = EnvironmentClientOf(state);
    void* window = client.window ? client.window() : nullptr;
    const bool focused = window != nullptr && SDL_GetKeyboardFocus() == static_cast<SDL_Window*>(window);
    return PushIntResult(state, focused ? 1 : 0);
}

const ScriptStatus* ClipboardText(KilnApp*, ScriptVMState& state)
{
    String text;
    if (char* clipboard = SDL_GetClipboardText()) {
        const size_t length = std::strlen(clipboard);
        text = String(clipboard, clipboard + ScriptClipboardLength(clipboard, length));
        SDL_free(clipboard);
    }
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.AdoptString(text);
    return ScriptStatuses::Ok();
}

const ScriptStatus* DisplayFloats(KilnApp*, ScriptVMState& state)
{
    const ScriptSystemDescription& system = EnvironmentClientOf(state).system;
    const float f1 = system.displayF1;
    const float f2 = system.displayF2;
    const float length = std::sqrt(f1 * f1 + f2 * f2);
    // The third value is the truncated length times 100, not the length times 100 truncated.
    const int32_t third = int32_t(uint32_t(ScriptFloatToInt(length)) * 100u);
    if (!state.PushInt(ScriptFloatToInt(f1 * 100.0f)) || !state.PushInt(ScriptFloatToInt(f2 * 100.0f)))
        return ScriptError::Raise();
    return PushIntResult(state, third);
}

const ScriptStatus* ArchiveProgress(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState& client = EnvironmentClientOf(state);
    return PushIntResult(state, client.archiveProgress ? ScriptFloatToInt(client.archiveProgress()) : 0);
}

const ScriptStatus* DiskCacheUse(KilnApp*, ScriptVMState& state)
{
    // A further client instance leaves the cache to the first: it reports it full.
    if (InstanceLock::InstanceNumber() > 0)
        return PushIntResult(state, 100);
    const ScriptClientState& client = EnvironmentClientOf(state);
    const ScriptDiskCache cache = client.diskCache ? client.diskCache() : ScriptDiskCache();
    if (!cache.present || cache.limit == 0)
        return PushIntResult(state, 0);
    return PushIntResult(state, ScriptFloatToInt(float(cache.use) * 100.0f / float(cache.limit)));
}

const ScriptStatus* ReportAndGoOn(KilnApp*, ScriptVMState& state)
{
    if (state.PopObject() == nullptr)
        return ScriptError::Raise();
    state.runner->ReportError(state, ScriptError::Raise(), "S", nullptr, 0);
    return ScriptStatuses::Ok();
}

const ScriptStatus* DropTwoIntsAndText(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!script_op::PopInts(state, v) || state.PopObject() == nullptr)
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

const ScriptStatus* IntToEmptyText(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    return PushEmptyText(state);
}

const ScriptStatus* TwoIntsToEmptyRecord(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!script_op::PopInts(state, v))
        return ScriptError::Raise();
    for (int i = 0; i < 7; ++i) {
        const ScriptStatus* status = PushEmptyText(state);
        if (status->code != ScriptStatusCode::Ok)
            return status;
    }
    return PushIntResult(state, 0);
}

} // namespace ScriptOp

} // namespace hvn
