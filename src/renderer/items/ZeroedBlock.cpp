/*
 * Owns a heap byte array and zeroes or replaces it on request.
 */
#include "renderer/items/ZeroedBlock.h"

#include <cstring>

namespace hvn {

ZeroedBlock::~ZeroedBlock()
{
    delete[] m_data;
}

void ZeroedBlock::Assign(ZeroedBlock& block, size_t length)
{
    if (length == block.m_length) {
        if (length != 0)
            std::memset(block.m_data, 0, length);
        return;
    }
    delete[] block.m_data;
    // Emptied before the allocation, so a throwing new leaves no dangling pointer for the
    // destructor.
    block.m_data = nullptr;
    block.m_length = 0;
    if (length == 0)
        return;
    block.m_data = new uint8_t[length]();
    block.m_length = length;
}

} // namespace hvn
