/*
 * Turns the bytes of a login success payload into the player record and its extras, and answers
 * name and character lookups from that record. Both decoders read their fields strictly in wire
 * order, so a read of the wrong width shifts the fields after it; read errors are asked for once,
 * at the end. The lookups prefer what the record itself holds and go to the player table by
 * playerIndex only when the record has nothing.
 */
#include "login/LocalPlayerInfo.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

int32_t ReadS24(PacketBuffer& in)
{
    // Bit 23 is the sign of the 24-bit value: 0xFFFFFF is widened to 0xFFFFFFFF and gives -1,
    // while 0x7FFFFF stays 8388607.
    uint32_t v = in.ReadU24();
    return (v & 0x800000u) ? int32_t(v | 0xFF000000u) : int32_t(v);
}

// A remembered-authenticator value follows its marker byte at once when the marker is 1.
void ReadRemembered(PacketBuffer& in, SuccessExtras& extras)
{
    // With a marker other than 1 no value follows, so reading four bytes regardless would misplace
    // the fields after it.
    extras.rememberedPresent = in.ReadU8() == 1;
    if (extras.rememberedPresent)
        extras.rememberedValue = in.ReadU32();
}

} // namespace

const String& GetDisplayName(const LocalPlayerInfo& info, const PlayerNameLookup& playerName)
{
    if (!info.displayName.IsEmpty() || info.playerIndex == -1 || !playerName)
        return info.displayName;
    const String* name = playerName(info.playerIndex);
    return name != nullptr ? *name : info.displayName;
}

bool DecodeGameSuccess(PacketBuffer& in, uint64_t nowMs, LocalPlayerInfo& info, SuccessExtras& extras)
{
    ReadRemembered(in, extras);
    info.rights = in.ReadU8();
    info.secondValue = in.ReadU8();
    info.flag1 = in.ReadU8() == 1;
    info.flag3 = in.ReadU8() == 1;
    info.flag4 = in.ReadU8() == 1;
    extras.flags.flagA = in.ReadU8() == 1;
    info.playerIndex = in.ReadU16();
    info.flag5 = in.ReadU8() == 1;
    info.value24 = ReadS24(in);
    extras.flags.registryFlag = in.ReadU8() == 1;
    in.ReadString(extras.parameter22);
    // The server time is 48 bits wide, the upper 16 first: high 1 and low 5 give 4294967301.
    uint64_t high = in.ReadU16();
    uint64_t low = in.ReadU32();
    info.timeOffset = int64_t((high << 32) | low) - int64_t(nowMs);
    return !in.HasError();
}

bool DecodeLobbySuccess(PacketBuffer& in, uint64_t nowMs, LocalPlayerInfo& info, SuccessExtras& extras)
{
    ReadRemembered(in, extras);
    info.rights = in.ReadU8();
    info.secondValue = in.ReadU8();
    info.flag1 = in.ReadU8() == 1;
    info.value24 = ReadS24(in);
    info.value16 = in.ReadS8();
    info.flag3 = in.ReadU8() == 1;
    info.flag4 = in.ReadU8() == 1;
    info.time = in.ReadU64();
    uint64_t x = in.ReadU8();
    uint64_t n = in.ReadU32();
    // The 40-bit amount from x and n is also taken off: time 10000, nowMs 4000, x 0 and n 1000
    // give 5000.
    info.timeOffset = int64_t(info.time) - int64_t(nowMs) - int64_t((x << 32) + n);
    uint8_t bits = in.ReadU8();
    info.flag5 = (bits & 1) != 0;
    info.flag6 = (bits & 2) != 0;
    info.value10 = int32_t(in.ReadU32());
    info.value11 = int32_t(in.ReadU32());
    info.value5 = in.ReadU16();
    info.value6 = in.ReadU16();
    info.value12 = in.ReadU16();
    info.value13 = int32_t(in.ReadU32());
    info.value7 = in.ReadU8();
    info.value8 = in.ReadU16();
    info.value9 = in.ReadU16();
    info.flag2 = in.ReadU8() == 1;
    // The reader leaves the text empty for a version byte other than 0 and goes on after it.
    in.ReadVersionedString(info.displayName);
    info.value15 = in.ReadU8();
    info.value14 = int32_t(in.ReadU32());
    uint16_t world = in.ReadU16();
    extras.world.worldId = world == 0xFFFF ? -1 : int32_t(world);
    in.ReadVersionedString(extras.world.host);
    extras.world.port = in.ReadU16();
    extras.world.alternatePort = in.ReadU16();
    return !in.HasError();
}

} // namespace hvn

namespace hvn {

const SharedPtr<Character>& EmptyEntitySlot()
{
    // Callers keep references to this object, so it has to outlive the call.
    static const SharedPtr<Character> empty;
    return empty;
}

const SharedPtr<Character>& LocalPlayerInfo::PlayerEntity(const PlayerEntitySlots* players) const
{
    if (entity)
        return entity;
    if (playerIndex == -1 || players == nullptr)
        return EmptyEntitySlot();
    return players->PlayerSlot(playerIndex);
}

} // namespace hvn
