/*
 * Decodes small messages that each overwrite one or two fields of the player's record. Each
 * handler reads its values, rejects a cut body, and only then looks the record up through
 * LocalPlayer, so an error is reported even when there is no record.
 */
#include "handlers/LocalPlayerMessages.h"

#include "core/PacketBuffer.h"
#include "login/PlayerRecords.h"

namespace hvn {

namespace {

// Null both when the context has no player records and when those hold no player yet.
LocalPlayerInfo* LocalPlayer(HandlerContext& context)
{
    return context.players != nullptr ? context.players->player.get() : nullptr;
}

} // namespace

HandlerStatus HandleSetLocalPlayerFlagValue(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    uint32_t value = body.ReadU24();
    const bool flag = body.ReadU8() == 1;
    if (body.HasError())
        return HandlerStatus::Error;
    if (LocalPlayerInfo* info = LocalPlayer(context)) {
        // Sign extension from 24 bits: 0x7FFFFF stays 8388607, 0x800000 becomes -8388608 and
        // 0xFFFFFF becomes -1.
        info->value24 = value > 0x7FFFFF ? int32_t(value) - 0x1000000 : int32_t(value);
        info->flag1 = flag;
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetLocalPlayerAddress(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t address = int32_t(body.ReadU32());
    if (body.HasError())
        return HandlerStatus::Error;
    if (LocalPlayerInfo* info = LocalPlayer(context))
        info->address = address;
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetLocalPlayerPackedId(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t packed = int32_t(body.ReadU24());
    if (body.HasError())
        return HandlerStatus::Error;
    if (LocalPlayerInfo* info = LocalPlayer(context))
        info->packedId = packed;
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetOptionModeWhite(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The byte arrives negated, and the cast wraps the result to 0..255: byte 254 gives mode 2,
    // byte 0 gives 0.
    const int32_t mode = uint8_t(-body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    if (LocalPlayerInfo* info = LocalPlayer(context))
        info->optionMode = mode;
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetOptionModeYellow(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The byte arrives subtracted from 128, again modulo 256: byte 126 gives 2, byte 200 gives
    // 184.
    const int32_t mode = uint8_t(128 - body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    if (LocalPlayerInfo* info = LocalPlayer(context))
        info->optionSecond = mode;
    return HandlerStatus::Handled;
}

} // namespace hvn
