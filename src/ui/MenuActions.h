#pragma once

#include <cstdint>

namespace hvn {

class MiniMenu;
class MiniMenuHost;
class PacketBuffer;
struct MenuEntry;

// The client messages the option menu's actions send, and the senders the action handlers call.
// Each Write function writes one message's body; the Send functions read the option (target id
// `param1`, tile x or child `param2`, tile y or uid `param3`), the held modifier and the open
// list, then queue the message on the host's game connection and place the destination marks.
//
// Main thread only.
namespace MenuActions {

// The item held in target mode: the source component's uid, its slot (child) and the item id.
struct Selection {
    int32_t uid = -1;
    int32_t slot = -1;
    int32_t itemId = -1;
};

constexpr int kUseOnPlayer = 100;
constexpr int kUseOnGroundItem = 67;
constexpr int kUseOnNpc = 7;
constexpr int kUseOnLocation = 18;
constexpr int kUseOnTile = 49;
constexpr int kWalkHere = 63;

// The message an action code sends (the twins answer their source's), or -1 for the codes that
// send none of their own (walk, continue, component options, target mode, map elements).
[[nodiscard]] int OpcodeOf(int32_t actionCode);

void WritePlayerOption(PacketBuffer& body, int32_t playerIndex, int32_t modifier);
void WriteUseOnPlayer(PacketBuffer& body, int32_t modifier, const Selection& selection, int32_t playerIndex);
void WriteGroundItemOption(PacketBuffer& body, int32_t itemId, int32_t modifier, int32_t open, int32_t x, int32_t y);
void WriteUseOnGroundItem(PacketBuffer& body, int32_t itemId, int32_t modifier, int32_t open, int32_t x, int32_t y,
                          const Selection& selection);
void WriteNpcOption(PacketBuffer& body, int32_t npcIndex, int32_t modifier);
void WriteUseOnNpc(PacketBuffer& body, int32_t npcIndex, int32_t modifier, const Selection& selection);
void WriteLocationOption(PacketBuffer& body, int32_t locationId, int32_t modifier, int32_t x, int32_t y);
void WriteUseOnLocation(PacketBuffer& body, int32_t locationId, int32_t modifier, int32_t x, int32_t y,
                        const Selection& selection);
void WriteUseOnTile(PacketBuffer& body, int32_t x, int32_t y, const Selection& selection);
void WriteWalkHere(PacketBuffer& body, int32_t x, int32_t y);

// Player options 1 to 10 (and their twins) with the record's opcode.
void SendPlayerOption(MiniMenuHost& host, int opcode, const MenuEntry& option);
// A player option's message for a player index, without an option (the scripts' player options).
void SendPlayerOption(MiniMenuHost& host, int opcode, int32_t playerIndex);
// Message 100 aimed at a player index; marks the player's position unless it is the local player.
void SendUseOnPlayer(MiniMenuHost& host, int32_t playerIndex);
// The use-on layout for the kind's use-on record, else the option layout with `opcode`; then
// the destination mark of an ordinary option.
void SendGroundItemAction(MiniMenu& menu, int opcode, const MenuEntry& option);
void SendNpcAction(MiniMenu& menu, int opcode, const MenuEntry& option);
void SendLocationAction(MiniMenu& menu, int opcode, const MenuEntry& option);
// Message 49, then a mark at the tile's centre when the local player is in the world.
void SendUseOnTile(MiniMenuHost& host, const MenuEntry& option);
// Message 63, or the developer teleport for staff holding shift and ctrl; nothing at all
// without the local player in the world.
void WalkHere(MiniMenuHost& host, const MenuEntry& option);

} // namespace MenuActions
} // namespace hvn
