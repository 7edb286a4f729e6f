#pragma once

#include "core/String.h"
#include "script/ScriptOpTable.h"

#include <cstdint>

namespace hvn {

struct ScriptLobbyState;
struct ScriptPlayerEntity;
class ScriptVMState;

namespace ScriptOp {

// Binds the lobby and chat operations: the chat channel records and member lists a run
// selects, the phrase slots, the chat history and server grids, the client messages scripts
// compose (channel actions, chat with effects, session texts, phrases, lobby requests) and the
// world list. Each opcode must still be unbound. Main thread, start-up.
void RegisterLobbyOps(ScriptOpTable::Table& table);

// The parts, one per file.
void RegisterChatChannelOps(ScriptOpTable::Table& table);
void RegisterLobbyMessageOps(ScriptOpTable::Table& table);
void RegisterWorldListOps(ScriptOpTable::Table& table);
void RegisterAccountQueryOps(ScriptOpTable::Table& table);
void RegisterLobbyPlayerOps(ScriptOpTable::Table& table);
void RegisterChatCountOps(ScriptOpTable::Table& table);

// The effects a chat line asks for with its keyword prefixes, and the text after them.
struct ChatEffects {
    int32_t colour = 0;
    int32_t motion = 0;
    String text;
};
// Reads the colour and motion keywords (in the language's words) at the front of a chat line:
// the colour-0 keyword may be followed by another colour, any other colour ends the colours; at
// most one motion is taken; the first part that is no keyword ends the prefixes.
[[nodiscard]] ChatEffects ParseChatEffects(const String& text, int32_t language);
// The bytes a phrase slot value of the kind takes in a client message (0 or less: none).
[[nodiscard]] int32_t PhraseSlotWidth(int32_t kind);
// The heading of the local player's entity in 16384 units per turn: 0 once its turn's step count
// has reached the step limit, else the orientation's heading brought into [0, 2 pi).
[[nodiscard]] int32_t EntityYawFine(const ScriptPlayerEntity& entity);
// Bits low..high of a word, shifted down logically; never shifts by 32 or more.
[[nodiscard]] int32_t MemberBitRange(int32_t value, int32_t low, int32_t high);

// The running script's lobby state; the shared default's without a runner.
[[nodiscard]] ScriptLobbyState& LobbyOf(const ScriptVMState& state);

} // namespace ScriptOp

namespace script_op {

// Pops a text operand into text (a value of another kind reads as the empty text); false, with
// nothing popped, on an empty object stack.
[[nodiscard]] bool PopTextCopy(ScriptVMState& state, String& text);
// Pushes a text result: Ok, or a script error when the stack is full.
const ScriptStatus* PushTextResult(ScriptVMState& state, const String& text);

} // namespace script_op

} // namespace hvn
