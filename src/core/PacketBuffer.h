#pragma once

#include "core/ByteArray.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace hvn {

class FixedStringBase;
class String;

// The byte buffer through which every binary format is read and written: a byte array with one
// position that serves reading and writing. Multi-byte values are big-endian unless a reader or
// writer names another order; text on the wire is zero-terminated Windows-1252 and is UTF-8 in
// memory.
//
// The bytes are outside input (server messages, archive and definition records, launcher bodies),
// so every reader and writer is bounded: one that would go past the length reads or writes
// nothing, answers 0 and sets a sticky error flag; after that every further reader answers 0
// and every writer writes nothing. A decoder reads all its fields and checks HasError() once.
// WriteBytes alone clamps to the room left instead of failing.
//
// A buffer either owns its bytes (pool-kind ByteArray by default) or views bytes owned by someone
// else (View: read-only; writers fail). Not synchronised: one thread at a time.
class PacketBuffer {
public:
    explicit PacketBuffer(ByteArray::Storage storage = ByteArray::Storage::Pool) noexcept : bytes_(storage) {}
    // An owned, zeroed block of capacity bytes; position 0.
    explicit PacketBuffer(size_t capacity, ByteArray::Storage storage = ByteArray::Storage::Pool);
    PacketBuffer(PacketBuffer&& other) noexcept;
    PacketBuffer& operator=(PacketBuffer&& other) noexcept;
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;
    ~PacketBuffer() = default;

    // An owned copy of n bytes, position 0.
    [[nodiscard]] static PacketBuffer FromBytes(const void* bytes, size_t n);
    // Reads bytes that stay owned by the caller, who keeps them alive while the view is used.
    // Inline: a view is made per record in the definition decoders, whose records are a few bytes.
    [[nodiscard]] static PacketBuffer View(const void* bytes, size_t n)
    {
        PacketBuffer buffer;
        buffer.data_ = const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes));
        buffer.length_ = bytes ? n : 0;
        buffer.readOnly_ = true;
        return buffer;
    }
    // Reads and writes n bytes that stay owned by the caller (a pool that keeps its blocks from
    // one message to the next); the caller keeps them alive while the buffer is used.
    [[nodiscard]] static PacketBuffer WritableView(void* bytes, size_t n);

    // Replaces the contents with n zeroed owned bytes; position 0, error flag cleared.
    void Resize(size_t n);
    // Resize without the zeroing, for a writer that fills every one of the n bytes before the
    // buffer is read or sent (large messages built on one thread and handed to another).
    void ResizeUninitialised(size_t n);

    [[nodiscard]] const uint8_t* Data() const { return data_; }
    [[nodiscard]] uint8_t* MutableData() { return readOnly_ ? nullptr : data_; }
    [[nodiscard]] size_t Length() const { return length_; }
    [[nodiscard]] uint64_t Position() const { return position_; }
    [[nodiscard]] size_t Remaining() const { return length_ - size_t(position_); }
    [[nodiscard]] bool HasError() const { return error_; }
    // Lets a decoder record a fault of its own (an impossible field value) in the same flag.
    void SetError() { error_ = true; }
    // Moves the position; a position past the length sets the error flag and moves nothing.
    void SetPosition(uint64_t position);

    // Readers: each reads at the position and advances it by the bytes consumed.
    uint8_t ReadU8()
    {
        if (!error_ && position_ < length_)
            return data_[position_++];
        error_ = true;
        return 0;
    }
    int8_t ReadS8() { return int8_t(ReadU8()); }
    // The fixed-width readers are inline like ReadU8: record decoders call them once per field.
    uint16_t ReadU16()
    {
        const uint8_t* p = Take(2);
        return p ? uint16_t(p[0] << 8 | p[1]) : 0;
    }
    uint16_t ReadMessageU16() { return ReadU16(); }
    int16_t ReadS16() { return int16_t(ReadU16()); }
    uint32_t ReadU24()
    {
        const uint8_t* p = Take(3);
        return p ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : 0;
    }
    uint32_t ReadU32()
    {
        const uint8_t* p = Take(4);
        return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : 0;
    }
    int32_t ReadInt32BE() { return int32_t(ReadU32()); }
    uint64_t ReadU64();
    // Inline too: a curve record reads five of them for each of its keys.
    float ReadF32() { return std::bit_cast<float>(ReadU32()); }
    void ReadVector3f(float& x, float& y, float& z);
    uint32_t ReadU32LE();
    // The wire bytes carry bits 8-15, 0-7, 24-31, 16-23 of the value, in that order.
    uint32_t ReadU32Mixed();
    // One byte below 128, else a u16 minus 0x8000.
    uint16_t ReadSmart()
    {
        // Wholly inline, with no call on any path: a call inside a caller's read loop would keep
        // the position in memory for the whole loop. While two bytes remain, both forms are
        // decoded and the top bit of the first byte picks one without a branch, since the two
        // forms mix unpredictably in real messages. The position never passes the length.
        size_t remaining = length_ - size_t(position_);
        const uint8_t* p = data_ + position_;
        if (!error_ && remaining >= 2) {
            uint32_t first = p[0];
            uint32_t wide = first >> 7;
            uint32_t mask = 0u - wide;
            uint32_t twoBytes = ((first << 8) | p[1]) - 0x8000u;
            position_ += 1 + wide;
            return uint16_t((twoBytes & mask) | (first & ~mask));
        }
        if (!error_ && remaining == 1 && p[0] < 128) {
            position_ += 1;
            return p[0];
        }
        error_ = true;
        return 0;
    }
    // One byte minus 64 below 128, else the u16 minus 0xC000 taken as signed.
    int16_t ReadSmartSigned();
    // A u16 when the top bit is clear (0x7FFF means -1), else a u32 with the top bit cleared.
    int32_t ReadSmartLarge();
    // As ReadSmartLarge without the 0x7FFF rule.
    int32_t ReadSmartLargeNoNull();
    // Copies n bytes out; on failure out is left untouched.
    bool ReadBytes(void* out, size_t n);
    void Skip(size_t n) { (void)Take(n); }

    // Zero-terminated Windows-1252 text, converted to UTF-8 into target; answers the wire text's
    // byte length. A text with no terminator before the end is an error: target is cleared and
    // nothing is consumed.
    size_t ReadString(String& target);
    size_t ReadCString(String& target) { return ReadString(target); }
    size_t ReadCp1252String(String& target) { return ReadString(target); }
    size_t ReadCp1252StringOpt(String& target) { return ReadString(target); }
    size_t ReadCp1252FixedString(FixedStringBase& target);
    // A leading marker byte that must be 0, then a string. Another marker is consumed alone,
    // clears target and answers 0. A string without its terminator consumes nothing, not even
    // the marker (and sets the error flag).
    size_t ReadVersionedString(String& target);
    size_t ReadZeroPrefixedString(String& target) { return ReadVersionedString(target); }
    // With the marker flag: ReadVersionedString; without: ReadString.
    size_t ReadOptionalCString(String& target, bool withMarker)
    {
        return withMarker ? ReadVersionedString(target) : ReadString(target);
    }

    // Writers: each writes at the position and advances it.
    void WriteU8(uint32_t v);
    void WriteU16(uint32_t v);
    void WriteU32(uint32_t v);
    void WriteU32BE(uint32_t v) { WriteU32(v); }
    void WriteU64(uint64_t v);
    // The bytes carry bits 16-23, 24-31, 0-7, 8-15 of v, in that order.
    void WriteU32Mixed(uint32_t v);
    void WriteU16Placeholder() { WriteU16(0); }
    // Writes n as a u16 at position - n - 2, the placeholder before the last n bytes written; a
    // size above 65535 or one reaching before the buffer sets the error flag.
    void PatchU16Size(uint32_t n);
    // The n bytes, then a 0 byte; answers the new position.
    uint64_t WriteCString(const char* bytes, size_t n);
    // Each UTF-8 code point of the text as one Windows-1252 byte, then a 0 byte: exactly
    // Utf8CodePointCount(text, n) bytes.
    void WriteUtf8AsCp1252(const char* text, size_t n);
    // A 0 byte, then WriteUtf8AsCp1252.
    void WriteVersionedUtf8AsCp1252(const char* text, size_t n);
    void WriteZeroPrefixedCp1252(const char* text, size_t n) { WriteVersionedUtf8AsCp1252(text, n); }
    // Copies at most the room left; a null source skips. Answers the bytes the position moved.
    size_t WriteBytes(const void* bytes, size_t n);

private:
    // The n bytes at the position when they are all there, else null with the error flag set.
    const uint8_t* Take(size_t n)
    {
        if (error_ || n > length_ - size_t(position_)) {
            error_ = true;
            return nullptr;
        }
        const uint8_t* p = data_ + position_;
        position_ += n;
        return p;
    }
    // Room for n bytes to write at the position, else null with the error flag set.
    uint8_t* Reserve(size_t n);

    ByteArray bytes_;
    uint8_t* data_ = nullptr;
    size_t length_ = 0;
    uint64_t position_ = 0;
    bool error_ = false;
    bool readOnly_ = false;
};

// The messages of the launcher pipe: the same buffer and bounded writers.
class LauncherMessage : private PacketBuffer {
public:
    LauncherMessage() noexcept : PacketBuffer(ByteArray::Storage::Heap) {}
    // An owned, zeroed block of n bytes for a message of known size; position 0.
    explicit LauncherMessage(size_t n) : PacketBuffer(n, ByteArray::Storage::Heap) {}

    using PacketBuffer::Data;
    using PacketBuffer::HasError;
    using PacketBuffer::Length;
    using PacketBuffer::Position;
    using PacketBuffer::Resize;
    using PacketBuffer::WriteBytes;
    using PacketBuffer::WriteU16;
    using PacketBuffer::WriteU32;
    using PacketBuffer::WriteU64;
    using PacketBuffer::WriteU8;
};

} // namespace hvn
