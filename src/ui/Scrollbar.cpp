#include "ui/Scrollbar.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

// Flag bytes of the records are true exactly when they are 1.
bool ReadFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

void SetBit(uint8_t& flags, uint8_t bit, bool on)
{
    flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

} // namespace

void Scrollbar::Decode(PacketBuffer& buffer, int32_t version)
{
    SetBit(flags, kFlagShown, ReadFlag(buffer));
    SetBit(flags, kFlagHiddenWhileFits, ReadFlag(buffer));
    thickness = buffer.ReadU8();
    arrowLength = buffer.ReadU8();
    track.Decode(buffer, version);
    arrows.Decode(buffer, version);
    thumb.Decode(buffer, version);
}

} // namespace hvn
