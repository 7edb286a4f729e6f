#include "archive/MessageBuffer.h"

#include "core/ByteArray.h"
#include "core/PacketBuffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace hvn {

namespace {

// Room for the shared reference's control block (counts, deleter, allocator) inside the slot.
constexpr size_t kControlBytes = 64;

struct Slot {
    // The kept block; its length is the slot's capacity.
    ByteArray block { ByteArray::Storage::Heap };
    PacketBuffer message { ByteArray::Storage::Heap };
    alignas(std::max_align_t) unsigned char control[kControlBytes];
};

// The slots and the stack of free slot indexes. Never destroyed: a message may outlive every
// static object of the process and still hand its slot back.
class Pool {
public:
    Pool() : m_slots(new Slot[MessageBuffer::kPoolSize]), m_free(new uint32_t[MessageBuffer::kPoolSize])
    {
        // Lowest index on top, so the few slots of steady traffic stay the same ones.
        for (uint32_t i = 0; i < MessageBuffer::kPoolSize; ++i)
            m_free[i] = MessageBuffer::kPoolSize - 1 - i;
        m_freeCount = MessageBuffer::kPoolSize;
    }

    // A free slot, or null when every slot is in use.
    Slot* Take()
    {
        std::lock_guard lock(m_mutex);
        if (m_freeCount == 0)
            return nullptr;
        Slot* slot = &m_slots[m_free[--m_freeCount]];
        m_emptyBelow = std::min(m_emptyBelow, m_freeCount);
        m_keptBytes -= slot->block.Length();
        return slot;
    }

    void Give(Slot* slot)
    {
        // The slot is still ours until its index is on the stack.
        slot->message = PacketBuffer();
        std::lock_guard lock(m_mutex);
        if (slot->block.Length() > MessageBuffer::kKeptBytes)
            slot->block.Free();
        // The free slots are a stack: the slot given back is the one the next message takes.
        // Its block is kept before those of the other free slots, which let theirs go from the
        // bottom of the stack (the longest unused) until it fits within the total, so steady
        // traffic keeps its few blocks whatever earlier traffic left kept.
        const size_t length = slot->block.Length();
        while (m_keptBytes + length > MessageBuffer::kKeptTotalBytes && m_emptyBelow < m_freeCount) {
            Slot& other = m_slots[m_free[m_emptyBelow++]];
            m_keptBytes -= other.block.Length();
            other.block.Free();
        }
        if (m_keptBytes + length > MessageBuffer::kKeptTotalBytes)
            slot->block.Free();
        m_keptBytes += slot->block.Length();
        m_free[m_freeCount++] = uint32_t(slot - m_slots.get());
    }

    // Frees the blocks every free slot keeps; slots in use keep theirs until they come back.
    size_t ReleaseKept()
    {
        std::lock_guard lock(m_mutex);
        size_t freed = 0;
        for (uint32_t i = m_emptyBelow; i < m_freeCount; ++i) {
            Slot& slot = m_slots[m_free[i]];
            freed += slot.block.Length();
            slot.block.Free();
        }
        m_emptyBelow = m_freeCount;
        m_keptBytes = 0;
        return freed;
    }

    size_t KeptBytes()
    {
        std::lock_guard lock(m_mutex);
        return m_keptBytes;
    }

    uint32_t InUse()
    {
        std::lock_guard lock(m_mutex);
        return MessageBuffer::kPoolSize - m_freeCount;
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<uint32_t[]> m_free;
    uint32_t m_freeCount = 0;
    // Bytes of the blocks that the free slots keep.
    size_t m_keptBytes = 0;
    // The free slots below this position on the stack keep no block. Only the top of the stack
    // changes, so this holds until a take goes below it.
    uint32_t m_emptyBelow = 0;
};

Pool& ThePool()
{
    static Pool* pool = new Pool();
    return *pool;
}

// Places the shared reference's control block in its slot. The slot goes back to the pool when
// the control block is freed, which is after the message's last reference is gone (and after any
// weak reference too), so the next message never shares memory with a live one.
template<typename T>
struct SlotAllocator {
    using value_type = T;

    explicit SlotAllocator(Slot* owner) noexcept : slot(owner) {}
    template<typename U>
    SlotAllocator(const SlotAllocator<U>& other) noexcept : slot(other.slot) {}

    T* allocate(size_t n)
    {
        if (n * sizeof(T) <= kControlBytes && alignof(T) <= alignof(std::max_align_t))
            return reinterpret_cast<T*>(slot->control);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* pointer, size_t)
    {
        if (reinterpret_cast<unsigned char*>(pointer) != slot->control)
            ::operator delete(pointer);
        ThePool().Give(slot);
    }

    template<typename U>
    bool operator==(const SlotAllocator<U>& other) const noexcept { return slot == other.slot; }

    Slot* slot;
};

// The message itself lives in the slot; the slot's release is the allocator's.
struct KeepInSlot {
    void operator()(PacketBuffer*) const noexcept {}
};

MessageRef FromHeap(size_t capacity, bool zeroed)
{
    auto message = std::make_shared<PacketBuffer>(ByteArray::Storage::Heap);
    if (zeroed)
        message->Resize(capacity);
    else
        message->ResizeUninitialised(capacity);
    return message;
}

MessageRef Take(size_t capacity, bool zeroed)
{
    Slot* slot = ThePool().Take();
    if (slot == nullptr)
        return FromHeap(capacity, zeroed);
    if (slot->block.Length() < capacity) {
        slot->block.Free();
        slot->block.Resize(capacity, ByteArray::kReplace | ByteArray::kUninitialised);
    }
    if (zeroed && capacity != 0)
        std::memset(slot->block.Data(), 0, capacity);
    slot->message = PacketBuffer::WritableView(capacity != 0 ? slot->block.Data() : nullptr, capacity);
    return MessageRef(&slot->message, KeepInSlot {}, SlotAllocator<PacketBuffer>(slot));
}

} // namespace

MessageRef MessageBuffer::Create(size_t capacity)
{
    return Take(capacity, false);
}

MessageRef MessageBuffer::CreateZeroed(size_t capacity)
{
    return Take(capacity, true);
}

size_t MessageBuffer::ReleaseKeptBlocks()
{
    return ThePool().ReleaseKept();
}

size_t MessageBuffer::KeptBytes()
{
    return ThePool().KeptBytes();
}

uint32_t MessageBuffer::SlotsInUse()
{
    return ThePool().InUse();
}

} // namespace hvn
