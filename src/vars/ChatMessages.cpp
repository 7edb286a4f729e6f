#include "vars/ChatMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "net/HuffmanCodec.h"
#include "vars/Markup.h"

namespace hvn {

HandlerStatus HuffmanChatMessage(PacketBuffer& body, HuffmanCodec& codec, ChatLogSink& chatLog)
{
    constexpr int32_t kChatType = 6;
    if (!codec.IsLoaded() && !codec.Load())
        return HandlerStatus::NotReady;
    String sender;
    body.ReadCp1252String(sender);
    String text;
    if (!codec.Decode(text, body))
        return HandlerStatus::NotReady;
    // A sender without its NUL, or a text cut off by the end of the body, is malformed: the
    // message is dropped rather than shown in part.
    if (body.HasError())
        return HandlerStatus::Error;
    chatLog.AddSimple(kChatType, 0, sender, sender, sender, Markup::EscapeText(text));
    return HandlerStatus::Handled;
}

} // namespace hvn
