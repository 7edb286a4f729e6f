#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// Reads a byte span as a bit stream, most significant bit of each byte first: bit k of the span
// is bit (7 - k % 8) of byte k / 8. A read that would pass the end of the span (or asks for a
// width outside 1..32) reads nothing, answers 0 and sets the sticky overrun flag, so a decoder
// checks the flag once at the end. Any thread; the span must outlive the reader.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t size, uint64_t bitPosition = 0)
        : m_bytes(bytes)
        , m_bitSize(uint64_t(size) * 8)
        , m_position(bitPosition)
    {
        if (m_position > m_bitSize) {
            m_position = m_bitSize;
            m_overrun = true;
        }
    }

    // The next n bits as an unsigned number, most significant first.
    uint32_t ReadBits(uint32_t n)
    {
        if (n == 0 || n > 32 || m_overrun || m_bitSize - m_position < n) {
            m_overrun = true;
            return 0;
        }
        uint64_t value = 0;
        uint32_t left = n;
        while (left > 0) {
            const uint8_t byte = m_bytes[m_position >> 3];
            const uint32_t offset = uint32_t(m_position & 7);
            const uint32_t available = 8 - offset;
            const uint32_t take = left < available ? left : available;
            const uint32_t bits = uint32_t(byte >> (available - take)) & ((1u << take) - 1u);
            value = value << take | bits;
            m_position += take;
            left -= take;
        }
        return uint32_t(value);
    }

    // A two's complement number of n bits (1..32).
    int32_t ReadSigned(uint32_t n)
    {
        const uint32_t raw = ReadBits(n);
        if (n >= 32 || n == 0)
            return int32_t(raw);
        return (raw & (1u << (n - 1))) != 0 ? int32_t(int64_t(raw) - (int64_t(1) << n)) : int32_t(raw);
    }

    [[nodiscard]] uint64_t BitPosition() const { return m_position; }
    [[nodiscard]] uint64_t BitsLeft() const { return m_bitSize - m_position; }
    // The first whole byte after the bits read.
    [[nodiscard]] size_t BytePosition() const { return size_t((m_position + 7) / 8); }
    [[nodiscard]] bool Overrun() const { return m_overrun; }

private:
    const uint8_t* m_bytes;
    uint64_t m_bitSize;
    uint64_t m_position;
    bool m_overrun = false;
};

} // namespace hvn
