/*
 * Decodes three kinds of server message body. The two handlers read their whole body and test the
 * buffer's error flag before they touch the mark or the index, so a short message changes neither;
 * DecodeSpotEffect only fills a request for its caller.
 */
#include "vars/WorldMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "vars/ComponentIndex.h"

namespace hvn {

HandlerStatus KeyedStringMessage(PacketBuffer& body, ComponentIndex& index)
{
    int32_t key = int32_t(body.ReadU32LE());
    String text;
    body.ReadCp1252String(text);
    if (body.HasError())
        return HandlerStatus::Error;
    index.NoteInterfaceMessage();
    index.SetKeyedString(true, key, text);
    return HandlerStatus::Handled;
}

HandlerStatus CameraMarkMessage(PacketBuffer& body, CameraMark& mark, ComponentIndex& index)
{
    uint32_t packed = body.ReadU32LE();
    if (body.HasError())
        return HandlerStatus::Error;
    if (packed == 0xFFFFFFFFu)
        mark = CameraMark {};
    else
        mark = CameraMark {true, WorldCoord::Unpack(int32_t(packed))};
    index.NoteInterfaceMessage();
    return HandlerStatus::Handled;
}

// On false the request may be partly written. Only the fields of the chosen target kind are set,
// so start from a fresh request.
bool DecodeSpotEffect(PacketBuffer& body, SpotEffectRequest& out)
{
    constexpr float kEighthTurn = 0.7853982f;
    // The target's bytes arrive as bits 8-15, 0-7, 24-31, 16-23.
    uint32_t b0 = body.ReadU8();
    uint32_t b1 = body.ReadU8();
    uint32_t b2 = body.ReadU8();
    uint32_t b3 = body.ReadU8();
    // In hex, bytes 12 34 56 78 make 0x56781234.
    uint32_t target = b0 << 8 | b1 | b2 << 24 | b3 << 16;
    uint8_t flags = body.ReadU8();
    uint8_t slot = body.ReadU8();
    uint32_t graphic = body.ReadU8();
    graphic |= uint32_t(body.ReadU8()) << 8;
    out.heightOffset = body.ReadU16();
    out.delay = body.ReadU16();
    if (body.HasError())
        return false;
    out.angle = float(flags & 7) * kEighthTurn;
    out.firstFlag = (flags & 0x80) == 0;
    // Byte 128 is slot 0, 124 is slot 4, and 129 wraps round to 255.
    out.slot = (128 - slot) & 0xFF;
    out.graphic = graphic == 0xFFFF ? -1 : int32_t(graphic);
    // Either of the top two bits marks a tile; otherwise bit 29 picks an NPC over a player, so
    // 0x20000005 is NPC 5.
    if ((target >> 30) != 0) {
        out.target = SpotEffectRequest::Target::Tile;
        out.tile = WorldCoord::Unpack(int32_t(target & 0x3FFFFFFFu));
        out.worldX = out.tile.x * 512 + 256;
        out.worldZ = out.tile.z * 512 + 256;
    } else {
        out.target = (target >> 29) & 1 ? SpotEffectRequest::Target::Npc : SpotEffectRequest::Target::Player;
        out.characterIndex = int32_t(target & 0xFFFF);
        // A character has five effect slots; another slot from the server is refused.
        if (out.slot > SpotEffectRequest::kMaxCharacterSlot)
            return false;
    }
    return true;
}

} // namespace hvn
