#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// A growable heap byte buffer {capacity, size, data}. Appends grow the capacity geometrically so
// that a body arriving in many small pieces is copied a bounded number of times. Not synchronised.
class ResizableBuffer {
public:
    // Flag of Resize: the existing bytes stay and new bytes follow them (zeroed).
    static constexpr uint32_t kKeep = 1;

    ResizableBuffer() = default;
    ResizableBuffer(const ResizableBuffer&) = delete;
    ResizableBuffer& operator=(const ResizableBuffer&) = delete;
    ResizableBuffer(ResizableBuffer&& other) noexcept;
    ResizableBuffer& operator=(ResizableBuffer&& other) noexcept;
    ~ResizableBuffer();

    // Sets the size to n. Without kKeep the contents are zeroed; with it the first min(n, size)
    // bytes stay and bytes past the old size are zero. Answers false when memory ran out (the
    // buffer is then unchanged).
    [[nodiscard]] bool Resize(size_t n, uint32_t flags);
    // Appends count bytes; false when memory ran out (nothing appended).
    [[nodiscard]] bool Append(const void* bytes, size_t count);
    void Free();

    [[nodiscard]] uint8_t* Data() { return data_; }
    [[nodiscard]] const uint8_t* Data() const { return data_; }
    [[nodiscard]] size_t Size() const { return size_; }
    [[nodiscard]] size_t Capacity() const { return capacity_; }
    [[nodiscard]] bool Empty() const { return size_ == 0; }

private:
    [[nodiscard]] bool Reserve(size_t n);

    size_t capacity_ = 0;
    size_t size_ = 0;
    uint8_t* data_ = nullptr;
};

} // namespace hvn
