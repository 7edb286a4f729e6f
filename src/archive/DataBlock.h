#pragma once

#include <cstddef>
#include "core/SharedPtr.h"

#include <cstdint>
#include <memory>
#include <span>

namespace hvn {

// Where a block's memory comes from and goes when the block lets it go. `Recycled` memory (of the
// sizes RecycledBlocks keeps) goes to a small process-wide store when the block is cleared or
// destroyed, and the next recycled block of about its size takes it from there. For blocks that
// are filled on one thread and dropped on another in a steady stream (the groups of a fetch):
// each would otherwise take its pages from the system afresh, since the C library hands a freed
// block at the top of a heap straight back.
enum class BlockMemory : uint8_t {
    Heap,
    Recycled,
};

// An owned block of bytes {size, data, capacity} that carries decompressed containers, groups
// and single files. Blocks that several owners keep (the group cache and its callers) are held
// through `DataBlockRef`. A block is not synchronised: one thread fills it, then it is only read.
class DataBlock {
public:
    DataBlock() = default;
    ~DataBlock();
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;
    DataBlock(DataBlock&& other) noexcept;
    DataBlock& operator=(DataBlock&& other) noexcept;

    // Replaces the contents with `size` bytes that are left uninitialised: decoders write
    // every byte. False (and an empty block) when the memory cannot be had. The block takes its
    // memory from `memory` now and for every later allocation that does not name another.
    [[nodiscard]] bool Allocate(size_t size, BlockMemory memory = BlockMemory::Heap);
    // Allocate that keeps the present memory when it can hold `size` bytes; the bytes are left
    // as they were, for a writer that fills them all. New memory comes from where the present
    // memory came from.
    [[nodiscard]] bool AllocateReusing(size_t size);
    // Replaces the contents with a copy of `bytes`.
    [[nodiscard]] bool Assign(std::span<const uint8_t> bytes, BlockMemory memory = BlockMemory::Heap);
    // Frees the bytes (a recycled block's go back to the store, a held block lets its keeper go);
    // the block is empty afterwards.
    void Clear();
    // Replaces the contents with `bytes`, which lie in memory that `keeper` owns (`keeperBytes` of
    // it): the block holds the keeper instead of copying them, until it is cleared or given other
    // contents. The block's claim on that memory is the bytes it shows (writing through Data()
    // changes them where they lie), so it never reuses it for other bytes: the next Allocate or
    // AllocateReusing takes memory of its own (heap memory unless named). For bytes that a message
    // delivers once and nobody else reads afterwards (a group's plain bytes, whose message holds
    // them beside its other fields). False (and an empty block) without a keeper.
    [[nodiscard]] bool Hold(std::span<const uint8_t> bytes, std::shared_ptr<const void> keeper, size_t keeperBytes);
    // The bytes of memory that the block keeps alive: its capacity, or for a held block the
    // whole of its keeper's memory, which may be larger than the bytes it shows.
    [[nodiscard]] size_t HeldBytes() const { return m_keeper ? m_keeperBytes : m_capacity; }
    [[nodiscard]] bool IsHeld() const { return m_keeper != nullptr; }

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_size == 0; }
    std::span<const uint8_t> Bytes() const { return { m_data, m_size }; }
    BlockMemory Memory() const { return m_memory; }

private:
    size_t m_size { 0 };
    uint8_t* m_data { nullptr };
    size_t m_capacity { 0 };
    BlockMemory m_memory { BlockMemory::Heap };
    // Set while the bytes lie in another owner's memory (see Hold), with that memory's size.
    std::shared_ptr<const void> m_keeper;
    size_t m_keeperBytes { 0 };
};

using DataBlockRef = SharedPtr<DataBlock>;

// A shared block holding a copy of `bytes`; null when the memory cannot be had.
[[nodiscard]] DataBlockRef MakeSharedBlock(std::span<const uint8_t> bytes, BlockMemory memory = BlockMemory::Heap);

// The process-wide store of memory that recycled blocks let go. It keeps a few blocks of the
// sizes worth keeping (smaller ones cost the C library little to hand out again, larger ones are
// rare) within a total, the oldest going first when a new one would not fit, and hands one to a
// recycled allocation that it holds without wasting more than a quarter of it. A burst fills it
// only for as long as it streams: whoever knows the burst is over (the disk cache thread's idle
// close, the archive store's teardown) calls Release. Any thread.
class RecycledBlocks {
public:
    static constexpr size_t kSmallestBytes = size_t(64) << 10;
    static constexpr size_t kLargestBytes = size_t(2) << 20;
    static constexpr size_t kKeptCount = 64;
    static constexpr size_t kKeptTotalBytes = size_t(16) << 20;

    // Frees every kept block and answers their bytes.
    static size_t Release();
    [[nodiscard]] static size_t KeptBytes();
    [[nodiscard]] static size_t KeptCount();
};

} // namespace hvn
