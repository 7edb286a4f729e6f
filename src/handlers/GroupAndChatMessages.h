#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Message 179: a delta of the player's group, applied through the group delta decoder (which
// changes nothing unless the whole body is sound). Without a group state or its definitions the
// message is read and dropped. Every delta stamps the group's change serial for the interfaces.
[[nodiscard]] HandlerStatus HandleGroupDeltaMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                    IsaacCipher* incoming);
// Message 153: the whole group, replacing the player's group (an empty body empties it); stamps
// the group's change serial. Without a group state or its definitions it is read and dropped.
[[nodiscard]] HandlerStatus HandleGroupFullStateMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                        IsaacCipher* incoming);
// Message 149: variables of one group member; stamps the members' change serial. Without a group
// state or its definitions it is read and dropped.
[[nodiscard]] HandlerStatus HandleGroupMemberVarsMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                         IsaacCipher* incoming);
// Message 113: a coded chat line for the chat log; handed back for later while the codec's table
// is not loaded. Without a codec or a chat log the message is read and dropped.
[[nodiscard]] HandlerStatus HandleCodedChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                   IsaacCipher* incoming);

} // namespace hvn
