#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// An owned block of bytes with its length: {storage kind, length, data}. No data when the length
// is 0. The storage kind is fixed at construction: the program allocator, or the calling thread's
// bucket pools (such an array is released on the thread that filled it). Not synchronised.
class ByteArray {
public:
    enum class Storage : uint64_t { Heap = 0, Pool = 1 };

    // Flags of Resize.
    static constexpr uint32_t kReplace = 1;        // make a new block even when one is present
    static constexpr uint32_t kKeepContents = 2;   // copy the first min(n, length) old bytes
    static constexpr uint32_t kUninitialised = 4;  // leave new bytes as they are (else zeroed)

    explicit ByteArray(Storage storage = Storage::Heap) noexcept : storage_(storage) {}
    ByteArray(const ByteArray& other);
    ByteArray(ByteArray&& other) noexcept;
    ByteArray& operator=(const ByteArray& other);
    ByteArray& operator=(ByteArray&& other) noexcept;
    // Inline so that the many arrays that never held a block (views, empty buffers) cost no call.
    ~ByteArray()
    {
        if (data_ != nullptr)
            Free();
    }

    [[nodiscard]] uint8_t* Data() { return data_; }
    [[nodiscard]] const uint8_t* Data() const { return data_; }
    [[nodiscard]] size_t Length() const { return size_t(length_); }
    [[nodiscard]] Storage StorageKind() const { return storage_; }

    // n = 0 frees; n equal to the length zeroes the bytes (the heap kind keeps them when both
    // kKeepContents and kUninitialised are given); a present block of another length is kept
    // unless kReplace is given; otherwise a new block of n bytes filled as the flags say.
    // Memory running out ends the process (callers write n bytes after it).
    void Resize(size_t n, uint32_t flags);
    // Resize for callers that can act on a failure: when the new block cannot be had, the array
    // keeps its old block and length and false is answered.
    [[nodiscard]] bool TryResize(size_t n, uint32_t flags);
    // Resize(n, 0).
    void AllocateZeroed(size_t n) { Resize(n, 0); }
    // n bytes, all zero: the same length clears them; 0 frees; any other length makes a new block.
    void ResetZeroed(size_t n);
    // ResetZeroed on an array of the pool kind (the name byte-buffer code uses).
    void Reset(size_t n) { ResetZeroed(n); }
    // ResetZeroed(other's length), then other's bytes.
    void CopyFrom(const ByteArray& other);
    void Free();

private:
    [[nodiscard]] uint8_t* Allocate(size_t n) const;
    // Null when memory ran out.
    [[nodiscard]] uint8_t* TryAllocate(size_t n) const;
    void Release(uint8_t* block) const;

    Storage storage_;
    uint64_t length_ = 0;
    uint8_t* data_ = nullptr;
};

// A ByteArray with a 32-bit tag.
struct SizedBlob {
    uint32_t tag = 0;
    ByteArray bytes;

    void Assign(const SizedBlob& other)
    {
        tag = other.tag;
        bytes.CopyFrom(other.bytes);
    }
};

} // namespace hvn
