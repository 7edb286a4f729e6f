#pragma once

#include <cstdint>

namespace hvn {

class PacketBuffer;

// A 32-bit value that goes into a message as one byte: its low 8 bits. Made once at start-up
// with its value and used wherever a message needs that byte. Any thread (it holds no state
// besides the value).
class ByteValueWriter {
public:
    explicit ByteValueWriter(int32_t value)
        : m_value(value)
    {
    }

    // Writes the low 8 bits of the value at the buffer's position and moves the position on by
    // one; a full buffer sets its error flag instead.
    void Write(PacketBuffer& out) const;
    [[nodiscard]] int32_t Value() const { return m_value; }

private:
    int32_t m_value;
};

} // namespace hvn
