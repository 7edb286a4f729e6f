#pragma once

#include "core/ByteArray.h"
#include "core/SharedPtr.h"
#include "net/MessageTables.h"

#include <cstdint>

namespace hvn {

class Character;
class HandlerContext;
class IsaacCipher;
class PacketBuffer;

// The state the local player's update is read into: the local player's character, a copy of
// the whole body and the read position after the header byte. The decoder of the update's body
// reads it through the context's hook. Lives for one call.
struct LocalPlayerUpdateState {
    int32_t firstLimit = 256;
    int32_t secondLimit = 2048;
    int32_t marker = 0;
    int32_t secondMarker = -1;
    int32_t thirdMarker = -1;
    SharedPtr<Character> entity;
    ByteArray body;
    size_t position = 1;
    int8_t header = 0;
    int32_t positionMarker = -1;
};

// 31: the non-player characters of the world move, come, go and change (through the context's
// character services; without them the message is handled and changes nothing).
HandlerStatus HandleCharacterUpdateMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 36: the players of the world move, leave, enter and change, the local player among them
// (through the context's player table and its services; without them the message is handled
// and changes nothing).
HandlerStatus HandlePlayerListUpdateMessage(HandlerContext& context, PacketBuffer& body, int size,
                                            IsaacCipher* incoming);
// 146: a preview character's appearance (through the context's player services).
HandlerStatus HandlePreviewAppearanceMessage(HandlerContext& context, PacketBuffer& body, int size,
                                             IsaacCipher* incoming);
// 168: one of the eight overhead icons of a character named by its 16-bit key: slot (byte add,
// 0..7; another slot is refused), sprite id (bytes 2, 3, 0, 1), frame index (i16), key (u16).
// An unknown key changes nothing.
HandlerStatus HandleSetCharacterPartOverride(HandlerContext& context, PacketBuffer& body, int size,
                                             IsaacCipher* incoming);
// 160: the local player's update: a signed header byte, then the update. Waits (NotReady) until
// the local player's character exists; then the state is built and handed to the context's
// decoder hook.
HandlerStatus HandleLocalPlayerUpdate(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
