/*
 * Reads and writes binary fields at one position over bytes that are owned through bytes_ or
 * borrowed through data_ alone. Fixed-width fields go through Take or Reserve, which check the
 * room, advance the position and answer a pointer to the bytes; text reads, the smart readers and
 * WriteBytes make checks of their own. The position stays at or below the length, and the room
 * calculations depend on that. An error lasts until a resize or a move assignment replaces the
 * state.
 */
#include "core/PacketBuffer.h"

#include "core/FixedString.h"
#include "core/String.h"
#include "core/TextEncoding.h"

#include <bit>
#include <cstring>

namespace hvn {

PacketBuffer::PacketBuffer(size_t capacity, ByteArray::Storage storage) : bytes_(storage)
{
    Resize(capacity);
}

PacketBuffer::PacketBuffer(PacketBuffer&& other) noexcept
    : bytes_(static_cast<ByteArray&&>(other.bytes_)),
      data_(other.data_),
      length_(other.length_),
      position_(other.position_),
      error_(other.error_),
      readOnly_(other.readOnly_)
{
    // The source lets go of bytes that now belong here. Its error_ and readOnly_ keep their
    // values.
    other.data_ = nullptr;
    other.length_ = 0;
    other.position_ = 0;
}

PacketBuffer& PacketBuffer::operator=(PacketBuffer&& other) noexcept
{
    if (this == &other)
        return *this;
    bytes_ = static_cast<ByteArray&&>(other.bytes_);
    // For owned bytes this pointer stays right only while moving a ByteArray leaves its block at
    // the same address.
    data_ = other.data_;
    length_ = other.length_;
    position_ = other.position_;
    error_ = other.error_;
    readOnly_ = other.readOnly_;
    other.data_ = nullptr;
    other.length_ = 0;
    other.position_ = 0;
    return *this;
}

PacketBuffer PacketBuffer::FromBytes(const void* bytes, size_t n)
{
    PacketBuffer buffer(n);
    // memcpy must not be given a null pointer even for zero bytes, and an empty buffer may have
    // one.
    if (n != 0)
        std::memcpy(buffer.data_, bytes, n);
    return buffer;
}

PacketBuffer PacketBuffer::WritableView(void* bytes, size_t n)
{
    PacketBuffer buffer;
    buffer.data_ = static_cast<uint8_t*>(bytes);
    buffer.length_ = bytes ? n : 0;
    return buffer;
}

void PacketBuffer::Resize(size_t n)
{
    bytes_.ResetZeroed(n);
    data_ = bytes_.Data();
    length_ = n;
    position_ = 0;
    error_ = false;
    readOnly_ = false;
}

void PacketBuffer::ResizeUninitialised(size_t n)
{
    bytes_.Free();
    bytes_.Resize(n, ByteArray::kReplace | ByteArray::kUninitialised);
    data_ = bytes_.Data();
    length_ = n;
    position_ = 0;
    error_ = false;
    readOnly_ = false;
}

void PacketBuffer::SetPosition(uint64_t position)
{
    // A position equal to the length is accepted: it is the end, where nothing remains to read.
    if (position > length_) {
        error_ = true;
        return;
    }
    position_ = position;
}

uint8_t* PacketBuffer::Reserve(size_t n)
{
    // Comparing n with the room left avoids the sum position_ + n, which could wrap for a huge n
    // and pass the test.
    if (error_ || readOnly_ || n > length_ - size_t(position_)) {
        error_ = true;
        return nullptr;
    }
    uint8_t* p = data_ + position_;
    position_ += n;
    return p;
}

uint64_t PacketBuffer::ReadU64()
{
    const uint8_t* p = Take(8);
    if (p == nullptr)
        return 0;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | p[i];
    return value;
}

void PacketBuffer::ReadVector3f(float& x, float& y, float& z)
{
    x = ReadF32();
    y = ReadF32();
    z = ReadF32();
}

uint32_t PacketBuffer::ReadU32LE()
{
    const uint8_t* p = Take(4);
    return p ? uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0] : 0;
}

uint32_t PacketBuffer::ReadU32Mixed()
{
    const uint8_t* p = Take(4);
    // Bytes 33 44 11 22 (hex) give 0x11223344.
    return p ? uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[0]) << 8 | p[1] : 0;
}

int16_t PacketBuffer::ReadSmartSigned()
{
    if (error_ || position_ >= length_) {
        error_ = true;
        return 0;
    }
    // Only peeks, so the reader chosen still consumes its whole field. One byte covers -64 to 63;
    // two bytes, 0x8000 to 0xFFFF, cover -16384 to 16383.
    if (data_[position_] < 128)
        return int16_t(ReadU8() - 64);
    uint16_t value = ReadU16();
    // When just one byte was left ReadU16 answers 0, which the subtraction would turn into 16384;
    // the error check keeps the answer at 0.
    return error_ ? 0 : int16_t(uint16_t(value - 0xC000));
}

int32_t PacketBuffer::ReadSmartLarge()
{
    if (error_ || position_ >= length_) {
        error_ = true;
        return 0;
    }
    if (data_[position_] & 0x80)
        return int32_t(ReadU32() & 0x7FFFFFFF);
    uint16_t value = ReadU16();
    // Since 7F FF is taken for -1, the value 32767 has to arrive in the long form, 80 00 7F FF.
    return value == 0x7FFF ? -1 : int32_t(value);
}

int32_t PacketBuffer::ReadSmartLargeNoNull()
{
    if (error_ || position_ >= length_) {
        error_ = true;
        return 0;
    }
    if (data_[position_] & 0x80)
        return int32_t(ReadU32() & 0x7FFFFFFF);
    return int32_t(ReadU16());
}

bool PacketBuffer::ReadBytes(void* out, size_t n)
{
    const uint8_t* p = Take(n);
    if (p == nullptr)
        return false;
    if (n != 0)
        std::memcpy(out, p, n);
    return true;
}

size_t PacketBuffer::ReadString(String& target)
{
    const void* terminator = nullptr;
    // The search stops at the end of the buffer, so text without a terminator is found out before
    // anything is converted or consumed.
    if (!error_ && position_ < length_)
        terminator = std::memchr(data_ + position_, 0, length_ - size_t(position_));
    if (terminator == nullptr) {
        error_ = true;
        target.Clear();
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data_ + position_);
    size_t textLength = size_t(static_cast<const char*>(terminator) - text);
    Cp1252ToUtf8(text, textLength, target);
    // Steps over the terminator as well: "abc" moves the position by 4 and answers 3. The answer
    // counts wire bytes, which can be fewer than the UTF-8 bytes in target.
    position_ += textLength + 1;
    return textLength;
}

size_t PacketBuffer::ReadCp1252FixedString(FixedStringBase& target)
{
    // The text is converted through a temporary so the target keeps its inline buffer.
    String text;
    size_t textLength = ReadString(text);
    target.Assign(text.Begin(), text.End());
    return textLength;
}

size_t PacketBuffer::ReadVersionedString(String& target)
{
    uint64_t start = position_;
    uint8_t version = ReadU8();
    if (error_ || version != 0) {
        target.Clear();
        return 0;
    }
    size_t textLength = ReadString(target);
    // A text without its terminator leaves the marker unread too, so the whole field reads as
    // not there rather than as a marker followed by garbage.
    if (error_)
        position_ = start;
    return textLength;
}

void PacketBuffer::WriteU8(uint32_t v)
{
    if (uint8_t* p = Reserve(1))
        p[0] = uint8_t(v);
}

void PacketBuffer::WriteU16(uint32_t v)
{
    if (uint8_t* p = Reserve(2)) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
}

void PacketBuffer::WriteU32(uint32_t v)
{
    if (uint8_t* p = Reserve(4)) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }
}

void PacketBuffer::WriteU64(uint64_t v)
{
    if (uint8_t* p = Reserve(8)) {
        for (int i = 0; i < 8; ++i)
            p[i] = uint8_t(v >> (56 - 8 * i));
    }
}

void PacketBuffer::WriteU32Mixed(uint32_t v)
{
    if (uint8_t* p = Reserve(4)) {
        // 0x11223344 goes out as 22 11 44 33, which is not the order ReadU32Mixed takes.
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 24);
        p[2] = uint8_t(v);
        p[3] = uint8_t(v >> 8);
    }
}

void PacketBuffer::PatchU16Size(uint32_t n)
{
    // A body longer than a u16 can say would be framed with a wrong size and desynchronise the
    // reader, so it is an error rather than a truncated size.
    if (error_ || readOnly_ || n > 0xFFFF || uint64_t(n) + 2 > position_) {
        error_ = true;
        return;
    }
    // With the placeholder at 10 and a 5-byte body after it, the position is 17 and 17 - 5 - 2
    // leads back to 10. The position itself does not move.
    uint8_t* p = data_ + position_ - n - 2;
    p[0] = uint8_t(n >> 8);
    p[1] = uint8_t(n);
}

uint64_t PacketBuffer::WriteCString(const char* bytes, size_t n)
{
    if (uint8_t* p = Reserve(n + 1)) {
        if (n != 0)
            std::memcpy(p, bytes, n);
        p[n] = 0;
    }
    // After a failed write this is the old position, so only HasError() tells the two cases apart.
    return position_;
}

void PacketBuffer::WriteUtf8AsCp1252(const char* text, size_t n)
{
    // The count includes the final 0, so "abc" reserves 4 bytes. The loop does no bounds check of
    // its own and relies on the count matching what Utf8DecodeNext yields.
    uint8_t* p = Reserve(Utf8CodePointCount(text, n));
    if (p == nullptr)
        return;
    size_t position = 0;
    while (position < n) {
        uint8_t byte = CodePointToCp1252(Utf8DecodeNext(text, position, n));
        // A 0 byte inside the text (an embedded NUL or a sequence cut off by the end) would end
        // the wire string early and shift every later field of the message; it is sent as "?".
        *p++ = byte != 0 ? byte : uint8_t('?');
    }
    *p = 0;
}

void PacketBuffer::WriteVersionedUtf8AsCp1252(const char* text, size_t n)
{
    // Room for marker and text is checked together, so a text that does not fit leaves no lone
    // marker behind.
    if (error_ || readOnly_ || 1 + Utf8CodePointCount(text, n) > Remaining()) {
        error_ = true;
        return;
    }
    WriteU8(0);
    WriteUtf8AsCp1252(text, n);
}

size_t PacketBuffer::WriteBytes(const void* bytes, size_t n)
{
    // Comes before the error test, so an empty write to a read-only buffer does not set the flag.
    if (n == 0)
        return 0;
    if (error_ || readOnly_) {
        error_ = true;
        return 0;
    }
    // With 4 bytes left, a write of 10 copies 4, answers 4 and sets no error; the caller must
    // compare the answer with n.
    size_t count = n < Remaining() ? n : Remaining();
    if (bytes != nullptr && count != 0)
        std::memcpy(data_ + position_, bytes, count);
    position_ += count;
    return count;
}

} // namespace hvn
