/*
 * Owns a heap byte block that grows by doubling. Resize and Append get room from Reserve, which
 * fills a new block before freeing the old one, so a failed allocation leaves the buffer as it
 * was.
 */
#include "core/ResizableBuffer.h"

#include "core/TypesAlloc.h"

#include <cstring>
#include <utility>

namespace hvn {

ResizableBuffer::ResizableBuffer(ResizableBuffer&& other) noexcept
    : capacity_(std::exchange(other.capacity_, 0))
    , size_(std::exchange(other.size_, 0))
    , data_(std::exchange(other.data_, nullptr))
{
}

ResizableBuffer& ResizableBuffer::operator=(ResizableBuffer&& other) noexcept
{
    // Without this test, a self-move would free the data it is about to take.
    if (this != &other) {
        Free();
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

ResizableBuffer::~ResizableBuffer()
{
    Free();
}

void ResizableBuffer::Free()
{
    types_alloc::HeapFree(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool ResizableBuffer::Reserve(size_t n)
{
    if (n <= capacity_)
        return true;
    size_t grown = capacity_ < 64 ? 64 : capacity_;
    // From a capacity of 64, a request for 200 goes to 128, then 256. Where doubling would
    // overflow size_t, the exact size is used.
    while (grown < n) {
        if (grown > SIZE_MAX / 2) {
            grown = n;
            break;
        }
        grown *= 2;
    }
    auto* block = static_cast<uint8_t*>(types_alloc::HeapAlloc(grown));
    if (!block)
        return false;
    if (size_)
        std::memcpy(block, data_, size_);
    types_alloc::HeapFree(data_);
    data_ = block;
    capacity_ = grown;
    return true;
}

bool ResizableBuffer::Resize(size_t n, uint32_t flags)
{
    if (!Reserve(n))
        return false;
    if (flags & kKeep) {
        if (n > size_)
            std::memset(data_ + size_, 0, n - size_);
    } else if (n) {
        std::memset(data_, 0, n);
    }
    size_ = n;
    return true;
}

bool ResizableBuffer::Append(const void* bytes, size_t count)
{
    if (count == 0)
        return true;
    // The first test keeps size_ + count from wrapping. The source must not lie inside this
    // buffer, as Reserve may free the old block before the copy.
    if (count > SIZE_MAX - size_ || !Reserve(size_ + count))
        return false;
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

} // namespace hvn
