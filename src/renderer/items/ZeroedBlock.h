#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// An owned, zero-filled byte block {length, data}. Not synchronised: one thread at a time.
class ZeroedBlock {
public:
    ZeroedBlock() = default;
    ZeroedBlock(const ZeroedBlock&) = delete;
    ZeroedBlock& operator=(const ZeroedBlock&) = delete;
    ~ZeroedBlock();

    // Makes the block `length` zero bytes: the same length zeroes the bytes in place, 0 frees
    // them, any other length replaces the bytes with a new zeroed block.
    static void Assign(ZeroedBlock& block, size_t length);

    [[nodiscard]] size_t Length() const { return m_length; }
    [[nodiscard]] uint8_t* Data() { return m_data; }
    [[nodiscard]] const uint8_t* Data() const { return m_data; }

private:
    size_t m_length = 0;
    uint8_t* m_data = nullptr;
};

} // namespace hvn
