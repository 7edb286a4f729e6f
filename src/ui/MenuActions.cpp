/*
 * Turns chosen menu entries into messages to the server. OpcodeOf maps an action code to its
 * message number, a Send function gathers the modifier key and the selected item, and a Write
 * function lays out the body. The ground-item, NPC and location actions then mark the destination,
 * whether or not a connection was there to send on. Field order and byte form differ from message
 * to message and are part of the protocol, so a writer must not be tidied to look like its
 * neighbours.
 */
#include "ui/MenuActions.h"

#include "core/PacketBuffer.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceMessages.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"

namespace hvn::MenuActions {
namespace {

struct OpcodeOfCode {
    int32_t code;
    int opcode;
};

// The message of every code that sends one; twins share their source's message.
constexpr OpcodeOfCode kOpcodes[] = {
    { 2, kUseOnLocation }, { 3, 52 },   { 4, 91 },   { 5, 64 },   { 6, 60 },     { 8, kUseOnNpc },
    { 9, 112 },            { 10, 32 },  { 11, 46 },  { 12, 34 },  { 13, 35 },    { 15, kUseOnPlayer },
    { 16, kUseOnPlayer },  { 17, kUseOnGroundItem }, { 18, 75 },  { 19, 38 },    { 20, 68 },
    { 21, 36 },            { 22, 109 }, { 44, 48 },  { 45, 26 },  { 46, 41 },    { 47, 88 },
    { 48, 40 },            { 49, 44 },  { 50, 39 },  { 51, 29 },  { 52, 72 },    { 53, 98 },
    { 59, kUseOnTile },    { 60, kWalkHere },        { 1001, 42 }, { 1002, 111 }, { 1003, 8 },
    { 1004, 37 },          { 2009, 112 }, { 2010, 32 }, { 2011, 46 }, { 2012, 34 }, { 2013, 35 },
    { 3003, 8 },
};

// The wire forms of the notation: big- or little-endian halves, optionally with 128 added to
// the low byte.
void U16Be(PacketBuffer& b, int32_t v)
{
    b.WriteU8(uint32_t(v >> 8) & 0xff);
    b.WriteU8(uint32_t(v) & 0xff);
}

void U16BeAdd(PacketBuffer& b, int32_t v)
{
    // The 128 affects the low byte only, since the high byte comes from the unchanged value: 400
    // is 0x0190 and goes out as 01 10, with no carry.
    b.WriteU8(uint32_t(v >> 8) & 0xff);
    b.WriteU8(uint32_t(v + 128) & 0xff);
}

void U16Le(PacketBuffer& b, int32_t v)
{
    // The low byte leads: 400 goes out as 90 01.
    b.WriteU8(uint32_t(v) & 0xff);
    b.WriteU8(uint32_t(v >> 8) & 0xff);
}

void U16LeAdd(PacketBuffer& b, int32_t v)
{
    // Low byte first with the 128 added to it: 400 goes out as 10 01.
    b.WriteU8(uint32_t(v + 128) & 0xff);
    b.WriteU8(uint32_t(v >> 8) & 0xff);
}

void ByteAdd(PacketBuffer& b, int32_t v)
{
    b.WriteU8(uint32_t(v + 128) & 0xff);
}

int32_t Modifier(const MiniMenuHost& host)
{
    // Reduces the key state to 0 or 1 by taking bit 2: a state of 5 gives 1, a state of 3 gives 0.
    return (host.KeyModifiers() >> 2) & 1;
}

// Without an interface manager the default Selection is returned, and the message is still sent
// with it.
Selection SelectedItem(MiniMenuHost& host)
{
    Selection selection;
    if (const InterfaceManager* interfaces = host.Interfaces()) {
        const InterfaceManager::TargetSource source = interfaces->TargetModeSource();
        selection.uid = source.uid;
        selection.slot = source.childId;
        selection.itemId = source.objectId;
    }
    return selection;
}

// Does nothing without a game connection. The writers passed in capture their caller's locals by
// reference, so they must not be kept beyond this call.
template <typename Writer>
void Send(MiniMenuHost& host, int opcode, const Writer& write)
{
    if (ServerConnection* connection = host.GameConnection())
        (void)SendInterfaceMessage(*connection, opcode, write);
}

int32_t TileCentre(int32_t tile)
{
    // A tile is 512 units wide, so tile 3 has its centre at 1792.
    return tile * 512 + 256;
}

// The destination mark of an ordinary ground-item, NPC or location option: none for "Attack"
// and "Examine", none while the local player is not in the world.
void MarkTarget(MiniMenuHost& host, const MenuEntry& option)
{
    if (option.priorityClass != 2)
        return;
    int32_t level = 0;
    if (!host.LocalEntityLevel(level))
        return;
    // The entry does not keep its target alive. If the entity has gone since the menu was built,
    // the mark falls back to the tile in param2 and param3.
    if (SharedPtr<MenuTargetEntity> entity = option.target.Lock())
        host.MarkDestinationAtEntity(entity, level, option.cursor);
    else
        host.MarkDestinationAtTile(TileCentre(option.param2), TileCentre(option.param3), level);
}

} // namespace

// Answers -1 for a code that sends no message. The search takes the first match, so a code listed
// twice would use its earlier line.
int OpcodeOf(int32_t actionCode)
{
    for (const OpcodeOfCode& entry : kOpcodes) {
        if (entry.code == actionCode)
            return entry.opcode;
    }
    return -1;
}

void WritePlayerOption(PacketBuffer& body, int32_t playerIndex, int32_t modifier)
{
    U16Be(body, playerIndex);
    ByteAdd(body, modifier);
}

// The selected item's fields sit in the middle of the body, between the modifier and the target
// player.
void WriteUseOnPlayer(PacketBuffer& body, int32_t modifier, const Selection& selection, int32_t playerIndex)
{
    ByteAdd(body, modifier);
    U16Le(body, selection.itemId);
    U16Be(body, selection.slot);
    body.WriteU32Mixed(uint32_t(selection.uid));
    U16BeAdd(body, playerIndex);
}

void WriteGroundItemOption(PacketBuffer& body, int32_t itemId, int32_t modifier, int32_t open, int32_t x, int32_t y)
{
    U16BeAdd(body, itemId);
    // Two flags share one byte, the modifier in bit 0 and the open menu in bit 1: both set make 3,
    // sent as 131 after the added 128.
    ByteAdd(body, modifier + 2 * open);
    U16BeAdd(body, x);
    U16Be(body, y);
}

void WriteUseOnGroundItem(PacketBuffer& body, int32_t itemId, int32_t modifier, int32_t open, int32_t x, int32_t y,
                          const Selection& selection)
{
    U16BeAdd(body, y);
    U16BeAdd(body, itemId);
    U16Le(body, selection.itemId);
    U16Be(body, selection.slot);
    // The same two flags as in WriteGroundItemOption, but sent as they are, without the 128.
    body.WriteU8(uint32_t(modifier + 2 * open) & 0xff);
    body.WriteU32(uint32_t(selection.uid));
    U16Be(body, x);
}

void WriteNpcOption(PacketBuffer& body, int32_t npcIndex, int32_t modifier)
{
    U16Le(body, npcIndex);
    // The modifier goes out negated: 1 becomes 0xff and 0 stays 0.
    body.WriteU8(uint32_t(0 - modifier) & 0xff);
}

void WriteUseOnNpc(PacketBuffer& body, int32_t npcIndex, int32_t modifier, const Selection& selection)
{
    U16LeAdd(body, selection.slot);
    U16LeAdd(body, npcIndex);
    U16BeAdd(body, selection.itemId);
    body.WriteU32(uint32_t(selection.uid));
    ByteAdd(body, modifier);
}

void WriteLocationOption(PacketBuffer& body, int32_t locationId, int32_t modifier, int32_t x, int32_t y)
{
    U16Be(body, y);
    body.WriteU8(uint32_t(modifier) & 0xff);
    U16BeAdd(body, x);
    body.WriteU32Mixed(uint32_t(locationId));
}

void WriteUseOnLocation(PacketBuffer& body, int32_t locationId, int32_t modifier, int32_t x, int32_t y,
                        const Selection& selection)
{
    U16Be(body, y);
    // Here the modifier is subtracted from 128, so 1 is sent as 127 and 0 as 128.
    body.WriteU8(uint32_t(128 - modifier) & 0xff);
    U16BeAdd(body, x);
    body.WriteU32Mixed(uint32_t(selection.uid));
    U16LeAdd(body, selection.itemId);
    U16BeAdd(body, selection.slot);
    body.WriteU32Mixed(uint32_t(locationId));
}

// Carries no modifier, unlike the other messages that use an item on something.
void WriteUseOnTile(PacketBuffer& body, int32_t x, int32_t y, const Selection& selection)
{
    U16BeAdd(body, selection.slot);
    U16BeAdd(body, x);
    body.WriteU32Mixed(uint32_t(selection.uid));
    U16BeAdd(body, selection.itemId);
    U16Be(body, y);
}

void WriteWalkHere(PacketBuffer& body, int32_t x, int32_t y)
{
    U16BeAdd(body, x);
    U16BeAdd(body, y);
}

void SendPlayerOption(MiniMenuHost& host, int opcode, const MenuEntry& option)
{
    // For player options param1 holds the player index.
    SendPlayerOption(host, opcode, option.param1);
}

void SendPlayerOption(MiniMenuHost& host, int opcode, int32_t playerIndex)
{
    const int32_t modifier = Modifier(host);
    Send(host, opcode, [&](PacketBuffer& body) { WritePlayerOption(body, playerIndex, modifier); });
}

void SendUseOnPlayer(MiniMenuHost& host, int32_t playerIndex)
{
    const int32_t modifier = Modifier(host);
    const Selection selection = SelectedItem(host);
    Send(host, kUseOnPlayer,
         [&](PacketBuffer& body) { WriteUseOnPlayer(body, modifier, selection, playerIndex); });
    // Using an item on oneself sends the message but leaves no destination mark.
    if (playerIndex == host.LocalPlayerIndex())
        return;
    int32_t x = 0;
    int32_t z = 0;
    int32_t level = 0;
    // The position is passed on as it comes, without TileCentre, and no mark is set when the
    // player's position is not available.
    if (host.PlayerPosition(playerIndex, x, z, level))
        host.MarkDestinationAtTile(x, z, level);
}

void SendGroundItemAction(MiniMenu& menu, int opcode, const MenuEntry& option)
{
    MiniMenuHost& host = menu.Host();
    const int32_t modifier = Modifier(host);
    // Whether the menu was open is sent along with both ground-item messages, so it is read before
    // either is written.
    const int32_t open = menu.IsOpen() ? 1 : 0;
    if (opcode == kUseOnGroundItem) {
        const Selection selection = SelectedItem(host);
        Send(host, opcode, [&](PacketBuffer& body) {
            WriteUseOnGroundItem(body, option.param1, modifier, open, option.param2, option.param3, selection);
        });
    } else {
        Send(host, opcode, [&](PacketBuffer& body) {
            WriteGroundItemOption(body, option.param1, modifier, open, option.param2, option.param3);
        });
    }
    MarkTarget(host, option);
}

// param1 is the NPC index. Only the use-item message needs the selection, so it is read in that
// branch alone.
void SendNpcAction(MiniMenu& menu, int opcode, const MenuEntry& option)
{
    MiniMenuHost& host = menu.Host();
    const int32_t modifier = Modifier(host);
    if (opcode == kUseOnNpc) {
        const Selection selection = SelectedItem(host);
        Send(host, opcode, [&](PacketBuffer& body) { WriteUseOnNpc(body, option.param1, modifier, selection); });
    } else {
        Send(host, opcode, [&](PacketBuffer& body) { WriteNpcOption(body, option.param1, modifier); });
    }
    MarkTarget(host, option);
}

// param1 is the location id, while param2 and param3 are its tile, sent in the message and reused
// by MarkTarget when no entity is left.
void SendLocationAction(MiniMenu& menu, int opcode, const MenuEntry& option)
{
    MiniMenuHost& host = menu.Host();
    const int32_t modifier = Modifier(host);
    if (opcode == kUseOnLocation) {
        const Selection selection = SelectedItem(host);
        Send(host, opcode, [&](PacketBuffer& body) {
            WriteUseOnLocation(body, option.param1, modifier, option.param2, option.param3, selection);
        });
    } else {
        Send(host, opcode, [&](PacketBuffer& body) {
            WriteLocationOption(body, option.param1, modifier, option.param2, option.param3);
        });
    }
    MarkTarget(host, option);
}

void SendUseOnTile(MiniMenuHost& host, const MenuEntry& option)
{
    const Selection selection = SelectedItem(host);
    Send(host, kUseOnTile,
         [&](PacketBuffer& body) { WriteUseOnTile(body, option.param2, option.param3, selection); });
    // Marks the tile directly instead of through MarkTarget, so the entry's priority class plays
    // no part.
    int32_t level = 0;
    if (host.LocalEntityLevel(level))
        host.MarkDestinationAtTile(TileCentre(option.param2), TileCentre(option.param3), level);
}

void WalkHere(MiniMenuHost& host, const MenuEntry& option)
{
    // Without a local entity level nothing happens at all, not even the walk message.
    int32_t level = 0;
    if (!host.LocalEntityLevel(level))
        return;
    int32_t staff = 0;
    int32_t playerLevel = 0;
    float posX = 0.0f;
    float posY = 0.0f;
    const bool hasPlayer = host.LocalPlayer(staff, playerLevel, posX, posY);
    const int32_t modifiers = host.KeyModifiers();
    // A teleport replaces the walk only for a local player with a positive staff value and both
    // bit 2 and bit 0 of the key state set: 5 qualifies, 4 or 1 alone does not. The walk message
    // is then left out.
    if (hasPlayer && staff > 0 && (modifiers & 4) != 0 && (modifiers & 1) != 0) {
        host.ExecuteTeleport(level, option.param2, option.param3);
        return;
    }
    Send(host, kWalkHere, [&](PacketBuffer& body) { WriteWalkHere(body, option.param2, option.param3); });
}

} // namespace hvn::MenuActions
