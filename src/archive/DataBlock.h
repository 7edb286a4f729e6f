#pragma once

#include <cstddef>
#include "core/SharedPtr.h"

#include <cstdint>
#include <memory>
#include <span>

namespace hvn {

// An owned block of bytes {size, data, capacity} that carries decompressed containers, groups
// and single files. Blocks that several owners keep (the group cache and its callers) are held
// through `DataBlockRef`. A block is not synchronised: one thread fills it, then it is only read.
class DataBlock {
public:
    DataBlock() = default;
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;
    DataBlock(DataBlock&& other) noexcept;
    DataBlock& operator=(DataBlock&& other) noexcept;

    // Replaces the contents with `size` bytes that are left uninitialised: decoders write
    // every byte. False (and an empty block) when the memory cannot be had.
    [[nodiscard]] bool Allocate(size_t size);
    // Allocate that keeps the present memory when it can hold `size` bytes; the bytes are left
    // as they were, for a writer that fills them all.
    [[nodiscard]] bool AllocateReusing(size_t size);
    // Replaces the contents with a copy of `bytes`.
    [[nodiscard]] bool Assign(std::span<const uint8_t> bytes);
    // Frees the bytes; the block is empty afterwards.
    void Clear();

    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_size == 0; }
    std::span<const uint8_t> Bytes() const { return { m_data.get(), m_size }; }

private:
    size_t m_size { 0 };
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity { 0 };
};

using DataBlockRef = SharedPtr<DataBlock>;

// A shared block holding a copy of `bytes`; null when the memory cannot be had.
[[nodiscard]] DataBlockRef MakeSharedBlock(std::span<const uint8_t> bytes);

} // namespace hvn
