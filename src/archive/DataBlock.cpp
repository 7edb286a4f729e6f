#include "archive/DataBlock.h"

#include "core/HeapShared.h"

#include <cstring>
#include <new>
#include <utility>

namespace hvn {

DataBlock::DataBlock(DataBlock&& other) noexcept
    : m_size(std::exchange(other.m_size, 0))
    , m_data(std::move(other.m_data))
    , m_capacity(std::exchange(other.m_capacity, 0))
{
}

DataBlock& DataBlock::operator=(DataBlock&& other) noexcept
{
    if (this != &other) {
        m_size = std::exchange(other.m_size, 0);
        m_data = std::move(other.m_data);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

bool DataBlock::Allocate(size_t size)
{
    Clear();
    if (size == 0)
        return true;
    // Default-initialised on purpose: the bytes are written by the decoder that asked for them.
    m_data.reset(new (std::nothrow) uint8_t[size]);
    if (!m_data)
        return false;
    m_size = size;
    m_capacity = size;
    return true;
}

bool DataBlock::AllocateReusing(size_t size)
{
    if (size == 0 || m_data == nullptr || size > m_capacity)
        return Allocate(size);
    m_size = size;
    return true;
}

bool DataBlock::Assign(std::span<const uint8_t> bytes)
{
    if (!Allocate(bytes.size()))
        return false;
    if (!bytes.empty())
        std::memcpy(m_data.get(), bytes.data(), bytes.size());
    return true;
}

void DataBlock::Clear()
{
    m_data.reset();
    m_size = 0;
    m_capacity = 0;
}

DataBlockRef MakeSharedBlock(std::span<const uint8_t> bytes)
{
    DataBlockRef block = MakeHeapShared<DataBlock>();
    if (!block || !block->Assign(bytes))
        return nullptr;
    return block;
}

} // namespace hvn
