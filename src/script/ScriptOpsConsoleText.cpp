// Script output to the developer console or the chat log, and the sprite codes applied to a text.

#include "script/ScriptEnvironment.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "vars/ChatMessages.h"

namespace hvn {

using script_op::PopInts;

namespace {

// The kinds of output line that go to the console instead of the chat log.
constexpr int32_t kConsoleLine = 99;
constexpr int32_t kConsoleError = 96;
constexpr int32_t kConsoleInput = 98;
constexpr int32_t kConsoleLineLevel = 1;
constexpr int32_t kConsoleErrorLevel = 4;

String TextOf(const TypedValue& value)
{
    return value.value.TypeId() == AnyValue::TypeIdString() ? value.value.AsString() : String();
}

// Pops kind and value (value on top) and the text. Kinds 99 and 96 print the text on the console
// at level 1 or 4, kind 98 replaces the console's input line, and any other kind adds a chat log
// line of that type with the value and no names.
const ScriptStatus* PrintLine(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const TypedValue* slot = state.PopObject();
    if (slot == nullptr)
        return ScriptError::Raise();
    const int32_t kind = v[0];
    const String text = TextOf(*slot);
    if (state.runner == nullptr)
        return ScriptStatuses::Ok();
    ScriptEnvironment& environment = state.runner->Environment();
    const ScriptClientState& client = environment.Client();
    switch (kind) {
    case kConsoleLine:
    case kConsoleError:
        if (client.consolePrint)
            client.consolePrint(kind == kConsoleLine ? kConsoleLineLevel : kConsoleErrorLevel, text);
        break;
    case kConsoleInput:
        if (client.consoleReplaceInput)
            client.consoleReplaceInput(text);
        break;
    default:
        if (ChatLogSink* log = environment.Social().chatLog ? environment.Social().chatLog() : nullptr)
            log->AddSimple(kind, v[1], String(), String(), String(), text);
        break;
    }
    return ScriptStatuses::Ok();
}

// Without trigger words the text stays on the stack untouched; otherwise it is replaced by the
// text with the trigger words outside tags turned into sprite tags.
const ScriptStatus* ApplySpriteCodes(KilnApp*, ScriptVMState& state)
{
    if (state.runner == nullptr)
        return ScriptStatuses::Ok();
    const SpriteSubstitution& codes = state.runner->Environment().SpriteCodes();
    if (codes.Entries().IsEmpty())
        return ScriptStatuses::Ok();
    TypedValue* slot = state.PopObject();
    if (slot == nullptr)
        return ScriptError::Raise();
    const String text = TextOf(*slot);
    String out;
    codes.Apply(out, text.CStr(), text.Length());
    TypedValue* result = state.PushObjectSlot();
    if (result == nullptr)
        return ScriptError::Raise();
    *result = TypedValue::InitString(out);
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kConsoleTextBindings[] = {
    { 157, PrintLine },
    { 1248, ApplySpriteCodes },
};

} // namespace

void ScriptOp::RegisterConsoleTextOps(ScriptOpTable::Table& table)
{
    BindOps(table, kConsoleTextBindings);
}

} // namespace hvn
