#pragma once

#include "core/String.h"
#include "net/MessageTables.h"

#include <cstdint>

namespace hvn {

class HuffmanCodec;
class PacketBuffer;

// A sender's rank: the icon drawn before its names (-1: none), whether its lines take the marked
// log type, and whether the ignore and restriction filters apply to it at all.
struct ChatRank {
    int32_t id = 0;
    int32_t icon = -1;
    bool marked = false;
    bool ignorable = true;
};

// The five texts of one chat line, in the order the log keeps them.
struct ChatLogTexts {
    String senderShown;
    String displayShown;
    String senderName;
    String channel;
    String text;
};

// Where chat lines go: the application's chat log. Main thread only.
class ChatLogSink {
public:
    virtual ~ChatLogSink() = default;
    // Add with the texts handed over whole: a log that keeps them takes them without a copy,
    // which is what a steady flow of chat lines costs most.
    virtual void AddTexts(int32_t chatType, int32_t second, ChatLogTexts&& texts, const ChatRank* rank,
                          int32_t phraseId)
    {
        Add(chatType, second, texts.senderShown, texts.displayShown, texts.senderName, texts.text, rank, texts.channel,
            phraseId);
    }
    // A line with the sender's rank (may be null), the channel it was said in (empty: none) and
    // its quick-chat phrase (-1: typed). A sink that keeps only simple lines drops the three.
    virtual void Add(int32_t chatType, int32_t second, const String& name, const String& displayName,
                     const String& shownName, const String& text, const ChatRank* /*rank*/,
                     const String& /*channel*/, int32_t /*phraseId*/)
    {
        AddSimple(chatType, second, name, displayName, shownName, text);
    }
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
