#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The chat channel messages. Each stamps its change serial first, also when it changes nothing.
// A record is decoded whole into a new object and stored only when the body decoded: a body that
// ends early, or a record the client cannot read, answers Error with every store unchanged.
// Without the store a message is read and dropped.

// Message 85: the joined channel whole, or left (an empty body).
[[nodiscard]] HandlerStatus HandleJoinedChannelMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                       IsaacCipher* incoming);
// Message 24: one member of the joined channel added, updated or removed.
[[nodiscard]] HandlerStatus HandleJoinedChannelMemberMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                             IsaacCipher* incoming);
// Message 3: a selector byte, then a channel settings record for that slot, or nothing (the slot
// is emptied).
[[nodiscard]] HandlerStatus HandleChatChannelSettingsMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                             IsaacCipher* incoming);
// Message 37: a numbered change of a settings record.
[[nodiscard]] HandlerStatus HandleChatChannelSettingsDeltaMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                                  IsaacCipher* incoming);
// Message 124: a selector byte, then a chat channel record for that slot, or nothing (emptied).
[[nodiscard]] HandlerStatus HandleChatChannelMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                     IsaacCipher* incoming);
// Message 30: a numbered change of a chat channel record.
[[nodiscard]] HandlerStatus HandleChatChannelDeltaMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                          IsaacCipher* incoming);

} // namespace hvn
