#include "script/HookCall.h"

#include "script/ScriptVMState.h"

namespace hvn {

namespace HookCall {

bool PopFromStacks(ComponentHook& out, std::string_view signature, ScriptVMState& state)
{
    out.scriptId = ComponentHook::kCleared;
    out.arguments.Clear();
    // The arguments go into their signature positions, last first; the inline room of six is
    // only a saving, a longer signature keeps every argument.
    SmallVector<AnyValue, 6> arguments;
    arguments.Resize(signature.size());
    for (size_t i = signature.size(); i-- > 0;) {
        AnyValue& argument = arguments[i];
        if (signature[i] == 's') {
            TypedValue* value = state.PopObject();
            if (value == nullptr)
                return false;
            argument.Assign(value->value);
        } else if (signature[i] == 'l') {
            int64_t value = 0;
            if (!state.PopLong(value))
                return false;
            argument.SetU64(uint64_t(value));
        } else {
            int32_t value = 0;
            if (!state.PopInt(value))
                return false;
            argument.SetU32(uint32_t(value));
        }
    }
    int32_t scriptId = 0;
    if (!state.PopInt(scriptId))
        return false;
    if (scriptId == -1)
        return true;
    out.scriptId = scriptId;
    out.arguments.Assign(arguments);
    return true;
}

} // namespace HookCall

} // namespace hvn
