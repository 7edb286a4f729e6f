#include "archive/DataBlock.h"

#include "core/HeapShared.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace hvn {

namespace {

// Recycled blocks are made in whole pages, so that blocks of nearly the same size (the rows of
// one archive differ by a few bytes) fit in each other's memory.
constexpr size_t kPageBytes = 4096;

bool Recyclable(size_t capacity)
{
    return capacity >= RecycledBlocks::kSmallestBytes && capacity <= RecycledBlocks::kLargestBytes;
}

// The kept blocks, oldest first. Never destroyed: a block may be dropped after every static
// object of the process is gone and still hand its memory here.
class Recycler {
public:
    // Kept memory of at least `size` bytes of which at most a quarter would go unused (the
    // smallest such block), or null.
    uint8_t* Take(size_t size, size_t& capacity)
    {
        std::lock_guard lock(m_mutex);
        size_t best = m_count;
        for (size_t i = 0; i < m_count; ++i) {
            const size_t kept = m_kept[i].capacity;
            if (kept >= size && kept - size <= size / 4 && (best == m_count || kept < m_kept[best].capacity))
                best = i;
        }
        if (best == m_count)
            return nullptr;
        uint8_t* data = m_kept[best].data;
        capacity = m_kept[best].capacity;
        m_bytes -= capacity;
        RemoveAt(best);
        return data;
    }

    // Keeps the memory, letting the oldest kept blocks go until it fits.
    void Give(uint8_t* data, size_t capacity)
    {
        Kept evicted[RecycledBlocks::kKeptCount];
        size_t evictedCount = 0;
        {
            std::lock_guard lock(m_mutex);
            while (m_count > 0
                   && (m_count == RecycledBlocks::kKeptCount || m_bytes + capacity > RecycledBlocks::kKeptTotalBytes)) {
                evicted[evictedCount++] = m_kept[0];
                m_bytes -= m_kept[0].capacity;
                RemoveAt(0);
            }
            m_kept[m_count++] = Kept { data, capacity };
            m_bytes += capacity;
        }
        // Freed outside the lock: the C library may give pages back to the system meanwhile.
        for (size_t i = 0; i < evictedCount; ++i)
            delete[] evicted[i].data;
    }

    size_t Release()
    {
        Kept released[RecycledBlocks::kKeptCount];
        size_t count = 0;
        size_t bytes = 0;
        {
            std::lock_guard lock(m_mutex);
            count = m_count;
            bytes = m_bytes;
            std::copy(m_kept, m_kept + m_count, released);
            m_count = 0;
            m_bytes = 0;
        }
        for (size_t i = 0; i < count; ++i)
            delete[] released[i].data;
        return bytes;
    }

    size_t Bytes()
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    struct Kept {
        uint8_t* data = nullptr;
        size_t capacity = 0;
    };

    // Mutex held.
    void RemoveAt(size_t index)
    {
        std::copy(m_kept + index + 1, m_kept + m_count, m_kept + index);
        --m_count;
    }

    std::mutex m_mutex;
    Kept m_kept[RecycledBlocks::kKeptCount];
    size_t m_count = 0;
    size_t m_bytes = 0;
};

Recycler& TheRecycler()
{
    static Recycler* recycler = new Recycler();
    return *recycler;
}

} // namespace

DataBlock::~DataBlock()
{
    Clear();
}

DataBlock::DataBlock(DataBlock&& other) noexcept
    : m_size(std::exchange(other.m_size, 0))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_capacity(std::exchange(other.m_capacity, 0))
    , m_memory(other.m_memory)
    , m_keeper(std::move(other.m_keeper))
    , m_keeperBytes(std::exchange(other.m_keeperBytes, 0))
{
}

DataBlock& DataBlock::operator=(DataBlock&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_size = std::exchange(other.m_size, 0);
        m_data = std::exchange(other.m_data, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_memory = other.m_memory;
        m_keeper = std::move(other.m_keeper);
        m_keeperBytes = std::exchange(other.m_keeperBytes, 0);
    }
    return *this;
}

bool DataBlock::Allocate(size_t size, BlockMemory memory)
{
    Clear();
    m_memory = memory;
    if (size == 0)
        return true;
    size_t capacity = size;
    if (memory == BlockMemory::Recycled) {
        const size_t pages = (size + kPageBytes - 1) / kPageBytes * kPageBytes;
        if (Recyclable(pages)) {
            capacity = pages;
            m_data = TheRecycler().Take(size, capacity);
        }
    }
    // Default-initialised on purpose: the bytes are written by the decoder that asked for them.
    if (m_data == nullptr)
        m_data = new (std::nothrow) uint8_t[capacity];
    if (m_data == nullptr) {
        m_capacity = 0;
        return false;
    }
    m_size = size;
    m_capacity = capacity;
    return true;
}

bool DataBlock::AllocateReusing(size_t size)
{
    // Held memory is only lent for reading: it is never written with other bytes.
    if (size == 0 || m_data == nullptr || size > m_capacity || m_keeper)
        return Allocate(size, m_memory);
    m_size = size;
    return true;
}

bool DataBlock::Assign(std::span<const uint8_t> bytes, BlockMemory memory)
{
    if (!Allocate(bytes.size(), memory))
        return false;
    if (!bytes.empty())
        std::memcpy(m_data, bytes.data(), bytes.size());
    return true;
}

bool DataBlock::Hold(std::span<const uint8_t> bytes, std::shared_ptr<const void> keeper, size_t keeperBytes)
{
    Clear();
    if (!keeper)
        return false;
    m_keeper = std::move(keeper);
    m_keeperBytes = std::max(keeperBytes, bytes.size());
    // The keeper's owner handed these bytes over to the block; Data() lets its holders write them.
    m_data = const_cast<uint8_t*>(bytes.data());
    m_size = bytes.size();
    m_capacity = bytes.size();
    // Whatever the block allocates later is its own.
    m_memory = BlockMemory::Heap;
    return true;
}

void DataBlock::Clear()
{
    if (m_keeper) {
        m_keeper.reset();
        m_keeperBytes = 0;
    } else if (m_data != nullptr) {
        if (m_memory == BlockMemory::Recycled && Recyclable(m_capacity))
            TheRecycler().Give(m_data, m_capacity);
        else
            delete[] m_data;
    }
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

DataBlockRef MakeSharedBlock(std::span<const uint8_t> bytes, BlockMemory memory)
{
    DataBlockRef block = MakeHeapShared<DataBlock>();
    if (!block || !block->Assign(bytes, memory))
        return nullptr;
    return block;
}

size_t RecycledBlocks::Release()
{
    return TheRecycler().Release();
}

size_t RecycledBlocks::KeptBytes()
{
    return TheRecycler().Bytes();
}

size_t RecycledBlocks::KeptCount()
{
    return TheRecycler().Count();
}

} // namespace hvn
