#pragma once

#include "net/MessageTables.h"

#include <cstdint>

namespace hvn {

class HuffmanCodec;
class PacketBuffer;
class String;

// Where chat lines go: the application's chat log. Main thread only.
class ChatLogSink {
public:
    virtual ~ChatLogSink() = default;
    // One line stamped with the current time: the chat type, a second value, the three name
    // strings and the (markup-escaped) text, with no extra data.
    virtual void AddSimple(int32_t chatType, int32_t second, const String& name, const String& displayName,
                           const String& shownName, const String& text) = 0;
};

// Server message 113: a sender's name and a coded chat text, added to the chat log as a line of
// chat type 6. Answers NotReady (nothing read or added) while the codec's table cannot be loaded
// or the text cannot be decoded yet, and Error for a malformed body. Main thread only.
[[nodiscard]] HandlerStatus HuffmanChatMessage(PacketBuffer& body, HuffmanCodec& codec, ChatLogSink& chatLog);

} // namespace hvn
