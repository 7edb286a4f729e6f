#pragma once

#include "core/Allocator.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <new>
#include <span>
#include <utility>

namespace hvn {

// A counted array of shared references in one block of the program allocator. Owned by one
// thread at a time.
template <typename T>
class SharedRefArray {
public:
    // Resize flags: an allocated array may be replaced; references move into the new array.
    static constexpr uint32_t kMayReallocate = 1;
    static constexpr uint32_t kKeepReferences = 2;

    SharedRefArray() = default;
    SharedRefArray(const SharedRefArray&) = delete;
    SharedRefArray& operator=(const SharedRefArray&) = delete;
    ~SharedRefArray() { Clear(); }

    // Same count: every entry is emptied. Count 0: every reference is released and the block
    // freed. Another count while a block exists and kMayReallocate is clear: nothing changes.
    // Otherwise a new block of empty entries replaces the old; with kKeepReferences the first
    // entries that fit move over, every other old reference is released. Memory running out ends
    // the process (callers fill count entries after it).
    void Resize(uint64_t count, uint32_t flags)
    {
        if (!TryResize(count, flags))
            AllocationFailure("SharedRefArray: out of memory", count * sizeof(SharedPtr<T>));
    }

    // Resize for callers that can act on a failure: when the new block cannot be had (or its size
    // does not fit 64 bits), the array keeps its block, count and references and false is
    // answered.
    [[nodiscard]] bool TryResize(uint64_t count, uint32_t flags)
    {
        if (count == m_count) {
            for (uint64_t i = 0; i < m_count; ++i)
                m_data[i] = nullptr;
            return true;
        }
        if (count != 0 && m_data != nullptr && (flags & kMayReallocate) == 0)
            return true;
        SharedPtr<T>* fresh = nullptr;
        if (count != 0) {
            if (count > UINT64_MAX / sizeof(SharedPtr<T>))
                return false;
            fresh = static_cast<SharedPtr<T>*>(MemAlloc(count * sizeof(SharedPtr<T>)));
            if (fresh == nullptr)
                return false;
            for (uint64_t i = 0; i < count; ++i)
                new (fresh + i) SharedPtr<T>();
            if ((flags & kKeepReferences) != 0) {
                for (uint64_t i = 0; i < m_count && i < count; ++i)
                    fresh[i] = std::move(m_data[i]);
            }
        }
        Clear();
        m_data = fresh;
        m_count = count;
        return true;
    }

    // Releases every reference and frees the block.
    void Clear()
    {
        for (uint64_t i = 0; i < m_count; ++i)
            m_data[i].~SharedPtr<T>();
        MemFree(m_data);
        m_data = nullptr;
        m_count = 0;
    }

    [[nodiscard]] uint64_t Count() const { return m_count; }
    [[nodiscard]] std::span<SharedPtr<T>> Items() { return { m_data, m_count }; }
    [[nodiscard]] std::span<const SharedPtr<T>> Items() const { return { m_data, m_count }; }
    SharedPtr<T>& operator[](uint64_t i) { return m_data[i]; }
    const SharedPtr<T>& operator[](uint64_t i) const { return m_data[i]; }

private:
    uint64_t m_count = 0;
    SharedPtr<T>* m_data = nullptr;
};

} // namespace hvn
