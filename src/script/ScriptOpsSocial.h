#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "script/ScriptOpTable.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace hvn {

class ServerConnection;
class ScriptVMState;
struct ScriptSocialState;

// A value as decimal text for the language: grouped, a separator after every third digit from
// the right ("," in English, the no-break space U+00A0 in French, "." in the others).
[[nodiscard]] String FormatGroupedInt(int32_t value, bool grouped, int32_t language);

namespace ScriptOp {

// Binds into a table being built the operations over the friends and ignore lists, the joined
// chat channel and the chat log, and the operations that only send a client message; each opcode
// must still be unbound. Main thread, start-up.
void RegisterSocialOps(ScriptOpTable::Table& table);

// The parts, one per file.
void RegisterSocialListOps(ScriptOpTable::Table& table);
void RegisterClientMessageOps(ScriptOpTable::Table& table);
void RegisterClientQueryOps(ScriptOpTable::Table& table);

// The running script's view of the social stores; null without a runner.
[[nodiscard]] ScriptSocialState* SocialStateOf(const ScriptVMState& state);

} // namespace ScriptOp

namespace social_op {

// Pops a text off the object stack (a value that is no text reads as empty); false when the stack
// is empty.
[[nodiscard]] bool PopText(ScriptVMState& state, String& text);
// Pushes a text: Ok, or a script error when the stack is full.
const ScriptStatus* PushText(ScriptVMState& state, const String& text);

// A client message body, built whole before its message is made: a message takes its cipher
// output when it is made, so a body that does not fit its length field must be refused before
// that, or the connection's opcode masks would run out of step with the server's.
class MessageBody {
public:
    void U8(uint32_t v) { m_bytes.push_back(char(v & 0xff)); }
    void U16(uint32_t v);
    void U32(uint32_t v);
    // A UTF-8 text as Windows-1252 bytes (one per code point), cut to maxBytes, then a NUL.
    void Cp1252Text(const String& utf8, size_t maxBytes = SIZE_MAX);
    [[nodiscard]] size_t Size() const { return m_bytes.size(); }
    [[nodiscard]] const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// The connection the operations send on: the game connection when connected, else the lobby
// connection when connected; empty without a connection manager or a connected stream.
[[nodiscard]] SharedPtr<ServerConnection> ActiveConnectionOf(const ScriptVMState& state);

// Makes client message `id` with the body and queues it on the connection. Nothing is made, and
// false answered, without a connection or when the body does not fit the message (a length
// field's maximum, or a fixed size it does not have).
bool SendBody(const SharedPtr<ServerConnection>& connection, int id, const MessageBody& body);

// The text of a localised array for a language id: 0 English, 1 German, 2 French, 3 Portuguese,
// 6 Spanish; every other id has the empty text.
struct LocalisedText {
    const char* english;
    const char* german;
    const char* french;
    const char* portuguese;
    const char* spanish;

    [[nodiscard]] const char* For(int32_t language) const;
};

} // namespace social_op

} // namespace hvn
