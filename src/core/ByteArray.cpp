/*
 * Keeps one owned block whose pointer and length change together, with the storage kind deciding
 * which allocator both provides and releases it. Resizing takes the new block first, fills it, and
 * only then releases the old one, so a failed TryResize leaves the array as it was. Copying goes
 * through ResetZeroed, which makes a new block only when the length differs.
 */
#include "core/ByteArray.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/TypesAlloc.h"

#include <algorithm>
#include <cstring>

namespace hvn {

ByteArray::ByteArray(const ByteArray& other) : storage_(other.storage_)
{
    CopyFrom(other);
}

ByteArray::ByteArray(ByteArray&& other) noexcept : storage_(other.storage_), length_(other.length_), data_(other.data_)
{
    other.length_ = 0;
    other.data_ = nullptr;
}

ByteArray& ByteArray::operator=(const ByteArray& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

ByteArray& ByteArray::operator=(ByteArray&& other) noexcept
{
    if (this == &other)
        return *this;
    // The old block must go before storage_ is overwritten, because Release picks the allocator by
    // it; a pool block would otherwise be handed to the heap.
    Free();
    storage_ = other.storage_;
    length_ = other.length_;
    data_ = other.data_;
    other.length_ = 0;
    other.data_ = nullptr;
    return *this;
}

uint8_t* ByteArray::Allocate(size_t n) const
{
    void* block = storage_ == Storage::Pool ? types_alloc::PoolAlloc(n) : types_alloc::HeapAlloc(n);
    return static_cast<uint8_t*>(block);
}

uint8_t* ByteArray::TryAllocate(size_t n) const
{
    void* block = storage_ == Storage::Pool ? BucketAlloc(n) : MemAlloc(n);
    return static_cast<uint8_t*>(block);
}

void ByteArray::Release(uint8_t* block) const
{
    if (block == nullptr)
        return;
    if (storage_ == Storage::Pool)
        types_alloc::PoolFree(block);
    else
        types_alloc::HeapFree(block);
}

void ByteArray::Free()
{
    Release(data_);
    data_ = nullptr;
    length_ = 0;
}

void ByteArray::Resize(size_t n, uint32_t flags)
{
    if (!TryResize(n, flags))
        AllocationFailure("out of memory for a byte array", n);
}

bool ByteArray::TryResize(size_t n, uint32_t flags)
{
    if (n == 0) {
        Free();
        return true;
    }
    if (n == length_ && data_ != nullptr) {
        bool keep = storage_ == Storage::Heap && (flags & (kKeepContents | kUninitialised)) == (kKeepContents | kUninitialised);
        if (!keep)
            std::memset(data_, 0, n);
        return true;
    }
    // True is answered here with the old length still in place: an array of 16 bytes resized to 32
    // without kReplace keeps its 16.
    if (!(flags & kReplace) && data_ != nullptr)
        return true;
    uint8_t* block = TryAllocate(n);
    if (block == nullptr)
        return false;
    if (!(flags & kUninitialised))
        std::memset(block, 0, n);
    // Runs after the zeroing, so growing from 4 to 10 bytes keeps bytes 0 to 3 and leaves 4 to 9
    // zero, unless kUninitialised was given.
    if ((flags & kKeepContents) && data_ != nullptr)
        std::memcpy(block, data_, std::min<size_t>(n, length_));
    Release(data_);
    data_ = block;
    length_ = n;
    return true;
}

void ByteArray::ResetZeroed(size_t n)
{
    if (n == 0) {
        Free();
        return;
    }
    if (n == length_ && data_ != nullptr) {
        std::memset(data_, 0, n);
        return;
    }
    // New bytes are always zeroed: a block that is later sent or stored only partly written must
    // never carry stale memory.
    uint8_t* block = Allocate(n);
    std::memset(block, 0, n);
    Release(data_);
    data_ = block;
    length_ = n;
}

void ByteArray::CopyFrom(const ByteArray& other)
{
    if (this == &other)
        return;
    ResetZeroed(other.length_);
    // A zero length has just freed the block, so data_ is null then and must not reach memcpy.
    if (other.length_ != 0)
        std::memcpy(data_, other.data_, other.length_);
}

} // namespace hvn
