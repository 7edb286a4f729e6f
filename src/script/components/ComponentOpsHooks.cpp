#include "script/HookCall.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "script/components/ComponentOps.h"
#include "ui/ComponentHooks.h"

#include <string_view>

namespace hvn::ComponentOps {

namespace {

// A popped value that is no text reads as the empty signature.
std::string_view SignatureOf(const TypedValue& value)
{
    if (value.value.TypeId() != AnyValue::TypeIdString())
        return {};
    const String& text = value.value.AsString();
    return { text.Begin(), text.Length() };
}

// The id list of a list event type (18 to 23), or -1.
int IdListOf(uint8_t eventType)
{
    const int index = int(eventType) - ComponentHooks::kFirstIdListHook;
    return index >= 0 && index < ComponentHooks::kIdListCount ? index : -1;
}

} // namespace

const ScriptStatus* SetHookFromStack(ComponentHooks* hooks, uint8_t eventType, ScriptVMState& state)
{
    const TypedValue* popped = state.PopObject();
    if (popped == nullptr)
        return ScriptError::Raise();
    // The popped slot keeps its text until the next push; nothing below pushes.
    std::string_view signature = SignatureOf(*popped);
    if (!signature.empty() && signature.back() == 'Y') {
        signature.remove_suffix(1);
        int32_t count = 0;
        if (!state.PopInt(count))
            return ScriptError::Raise();
        if (count > 0) {
            // Checked before anything is resized: the count comes from the script.
            if (uint32_t(count) > state.intCount)
                return ScriptError::Raise();
            const int list = IdListOf(eventType);
            state.intCount -= uint32_t(count);
            if (hooks != nullptr && list >= 0) {
                // The ids sit on the stack in the order they were pushed, which is list order.
                Vector<int32_t>& ids = hooks->IdList(list);
                ids.Resize(size_t(count));
                for (int32_t i = 0; i < count; ++i)
                    ids[size_t(i)] = state.intStack[state.intCount + uint32_t(i)];
            }
        }
    }
    ComponentHook hook;
    if (!HookCall::PopFromStacks(hook, signature, state))
        return ScriptError::Raise();
    if (hooks != nullptr)
        hooks->Set(eventType, hook);
    return ScriptStatuses::Ok();
}

} // namespace hvn::ComponentOps
