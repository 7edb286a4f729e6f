#pragma once
// Packs values most significant bit first, as the server writes its bit-packed blocks; the last
// byte is padded with zero bits.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiln_test {

class BitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= uint8_t(0x80 >> (m_bit % 8));
            ++m_bit;
        }
    }
    [[nodiscard]] const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    [[nodiscard]] size_t Bits() const { return m_bit; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_bit = 0;
};

} // namespace kiln_test
