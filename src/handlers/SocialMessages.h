#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Marks the player characters of the local list again from the lists (the local player's own and
// online friends'); nothing without a player table.
void RefreshFriendMarkers(const HandlerContext& context);
// Message 13: friends list records (a rename record changes only a friend's names), then the list
// sorted with the player's own world first; stamps the friends serial and refreshes the player
// characters' friend markers. Error, with both lists
// unchanged, for a record cut short or running past the body.
[[nodiscard]] HandlerStatus HandleFriendsListMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                     IsaacCipher* incoming);
// Message 77: ignore list records; stamps the friends serial and refreshes the markers. Error
// likewise.
[[nodiscard]] HandlerStatus HandleIgnoreListMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                    IsaacCipher* incoming);
// Message 2: a game message of any log type, or a console line (types 96, 98 and 99). A line
// whose display name is ignored is dropped.
[[nodiscard]] HandlerStatus HandleGameMessage(HandlerContext& context, PacketBuffer& body, int size,
                                              IsaacCipher* incoming);
// Message 4: the option menu's walk text and cursor; without a text the menu's own walk text of
// its language, and a cursor that does not fit in the body reads as -1 (the default cursor).
[[nodiscard]] HandlerStatus HandleWalkTextMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                  IsaacCipher* incoming);
// Message 118 (no body): every character in the world drops its models, animation and effects
// and stays in its table and scene; the player characters go first, then the listed characters.
[[nodiscard]] HandlerStatus HandleCharacterResetMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                        IsaacCipher* incoming);
// Messages 14, 21, 51, 92 and 186: a typed chat line from another player, a channel or the group,
// added to the chat log unless it repeats a recent message or comes from an ignored sender.
// Handed back for later while the chat code cannot load; Error, with nothing logged or recorded,
// for a body shorter than its fields or its coded text, or a rank outside the rank table.
[[nodiscard]] HandlerStatus HandleChannelChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                     IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandlePrivateChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                     IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleChatChannelLineMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                         IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleChatChannelNoticeMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                           IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleGroupChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                   IsaacCipher* incoming);
// Messages 46, 61, 72, 86 and 134: quick-chat lines, a phrase id and the phrase's values in place
// of coded text, logged with the phrase's text as built and the phrase id. A phrase id with no
// definition is dropped unrecorded; Error as for typed lines.
[[nodiscard]] HandlerStatus HandleQuickChannelLineMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                          IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleQuickSystemLineMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                         IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleQuickChannelChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                          IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleQuickPrivateChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                          IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleQuickGroupChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                        IsaacCipher* incoming);

// 74: a line of public chat over a player's character (u16 player index, u16 chat flags: bit 15
// quick chat, colour F >> 8 and effect F & 0xFF of the rest; rank byte; phrase or coded text).
// Waits while the speaker has no character, the code table cannot load, the phrase has no
// definition or the text does not decode; a rank of 9 or more or an index past the table is refused.
[[nodiscard]] HandlerStatus HandlePublicChatMessage(HandlerContext& context, PacketBuffer& body, int size,
                                                    IsaacCipher* incoming);

} // namespace hvn
