/*
 * Writes the parts of a login block that describe the machine and the authenticator code, and
 * enciphers the block's tail. The writers append at the buffer's position in a fixed order without
 * field tags, so order and widths are the format. The tail functions run last, because they
 * encipher from start up to the current position.
 */
#include "login/LoginBlock.h"

#include "core/PacketBuffer.h"
#include "net/BlockCiphers.h"

#include <cstdlib>

namespace hvn {

namespace {

void WriteVersioned(PacketBuffer& out, const String& text)
{
    out.WriteVersionedUtf8AsCp1252(text.CStr(), text.Length());
}

bool IsSixDigits(const String& code)
{
    if (code.Length() != 6)
        return false;
    // strtoul would accept a leading space or sign, so each character has to be a digit.
    for (size_t i = 0; i < 6; ++i) {
        if (code.CStr()[i] < '0' || code.CStr()[i] > '9')
            return false;
    }
    return true;
}

} // namespace

void WriteMachineInfo(PacketBuffer& out, const MachineInfo& info)
{
    out.WriteU8(9);
    out.WriteU8(info.value1);
    out.WriteU8(info.value2 != 0 ? 1 : 0);
    out.WriteU16(info.value3);
    for (int i = 0; i < 5; ++i)
        out.WriteU8(0);
    out.WriteU16(0);
    out.WriteU8(1);
    // The figure travels in 24 bits, high byte first: 70000 goes out as 1 and 4464.
    out.WriteU8(info.memoryMegabytes >> 16);
    out.WriteU16(info.memoryMegabytes & 0xFFFF);
    out.WriteU16(0);
    WriteVersioned(out, info.text1);
    WriteVersioned(out, info.glRenderer);
    WriteVersioned(out, info.text3);
    WriteVersioned(out, info.glVersion);
    out.WriteU8(info.month);
    out.WriteU16(info.year);
    WriteVersioned(out, info.cpuVendor);
    WriteVersioned(out, info.cpuBrand);
    out.WriteU8(info.physicalProcessors);
    out.WriteU8(info.logicalProcessors);
    out.WriteU32(info.value7);
    out.WriteU32(info.value8);
    out.WriteU32(info.value9);
    out.WriteU32(info.cpuSignature);
    WriteVersioned(out, info.text7);
    WriteVersioned(out, info.text8);
}

void WriteAuthenticatorField(PacketBuffer& out, const String& code, bool trust, bool rememberedPresent,
                             uint32_t rememberedValue)
{
    // Only a code of six decimal digits is a code; anything else would not survive strtoul.
    if (IsSixDigits(code)) {
        // At most 999999, or 0xF423F, so 24 bits are enough: it is written as 0x0F and 0x423F.
        uint32_t value = uint32_t(std::strtoul(code.CStr(), nullptr, 10));
        out.WriteU8(trust ? 1 : 3);
        out.WriteU8(value >> 16);
        out.WriteU16(value & 0xFFFF);
        out.WriteU8(0);
    } else if (rememberedPresent) {
        out.WriteU8(0);
        out.WriteU32(rememberedValue);
    } else {
        out.WriteU8(2);
        out.WriteU32(0);
    }
}

void EncryptTail(PacketBuffer& out, const IsaacSeed& seeds, size_t start)
{
    EncryptXtea(out, seeds.words, start, size_t(out.Position()));
}

void PadAndEncryptTail(PacketBuffer& out, const IsaacSeed& seeds, size_t start)
{
    // Seven bytes always complete the last block; they are zeros, never what the buffer held.
    for (int i = 0; i < 7; ++i)
        out.WriteU8(0);
    // A tail of 9 bytes grows to 16 and is enciphered whole; one of 8 grows to 15, and only
    // padding stays clear.
    EncryptXtea(out, seeds.words, start, size_t(out.Position()));
}

} // namespace hvn
