// How many messages of a type the chat log holds, and the start of a phrase message that later
// operations fill in and send.
#include "definitions/ConfigDefinitions.h"
#include "definitions/DualSourceCache.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptLobbyState.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

namespace hvn::ScriptOp {

namespace {

// 689: the count of the type on top of the stack replaces it; 0 for a type the log has never
// held or holds no more, and without a chat log.
const ScriptStatus* CountChatMessagesOfType(KilnApp*, ScriptVMState& state)
{
    int32_t type = 0;
    if (!state.PopInt(type))
        return ScriptError::Raise();
    const ScriptChatHistory* history = LobbyOf(state).ChatHistory();
    return script_op::PushIntResult(state, history != nullptr ? history->CountOfType(type) : 0);
}

// 1757: a new phrase message of the popped phrase, one zero per dynamic slot, replaces the one
// being composed. A phrase without a definition leaves no message, so the sending operations
// send nothing.
const ScriptStatus* BeginComposedMessage(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    ComposedMessage next;
    const ConfigDefinitions* registry = ReadyDefinitions(state);
    DualSourceCache* records = registry != nullptr ? registry->Records() : nullptr;
    if (records != nullptr && id >= 0 && id <= 0xffff)
        next.definition = records->GetRecord(uint32_t(id));
    if (next.definition) {
        next.present = true;
        next.phraseId = id;
        next.slotValues.assign(next.definition->argumentKinds.size(), 0);
    }
    state.composed = std::move(next);
    return ScriptStatuses::Ok();
}

// clang-format off
constexpr OpBinding kChatCountBindings[] = {
    { 689, CountChatMessagesOfType },
    { 1757, BeginComposedMessage },
};
// clang-format on

} // namespace

void RegisterChatCountOps(ScriptOpTable::Table& table) { BindOps(table, kChatCountBindings); }

} // namespace hvn::ScriptOp
