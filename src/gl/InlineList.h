#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace hvn {

// A list of plain records with room for N inside the object; it moves to the heap only when it
// outgrows that room, so the common draw-state records allocate nothing. Copying places the
// entries inline when they fit, else in a heap block of exactly the needed size.
template <typename T, size_t N>
class InlineList {
    static_assert(std::is_trivially_copyable_v<T>, "entries are copied as bytes");

public:
    InlineList() = default;
    InlineList(const InlineList& other) { Assign(other.begin(), other.Size()); }
    InlineList& operator=(const InlineList& other)
    {
        if (this != &other)
            Assign(other.begin(), other.Size());
        return *this;
    }
    ~InlineList() { FreeHeap(); }

    void PushBack(const T& value)
    {
        if (m_size == m_capacity)
            Reserve(m_capacity == 0 ? 1 : 2 * m_capacity);
        Data()[m_size++] = value;
    }
    // Drops the last entry; the storage stays where it is. Nothing on an empty list.
    void PopBack()
    {
        if (m_size != 0)
            --m_size;
    }
    // Replaces the contents with `count` entries.
    void Assign(const T* values, size_t count)
    {
        m_size = 0;
        if (count > m_capacity) {
            FreeHeap();
            m_heap = static_cast<T*>(std::malloc(count * sizeof(T)));
            m_capacity = count;
        }
        if (count)
            std::memcpy(static_cast<void*>(Data()), values, count * sizeof(T));
        m_size = count;
    }
    // Empties the list and gives heap storage back.
    void Reset()
    {
        FreeHeap();
        m_size = 0;
    }

    [[nodiscard]] size_t Size() const { return m_size; }
    [[nodiscard]] bool IsEmpty() const { return m_size == 0; }
    [[nodiscard]] bool IsInline() const { return m_heap == nullptr; }
    [[nodiscard]] size_t Capacity() const { return m_capacity; }
    T& operator[](size_t index) { return Data()[index]; }
    const T& operator[](size_t index) const { return Data()[index]; }
    T* begin() { return Data(); }
    T* end() { return Data() + m_size; }
    const T* begin() const { return Data(); }
    const T* end() const { return Data() + m_size; }

private:
    T* Data() { return m_heap ? m_heap : reinterpret_cast<T*>(m_inline); }
    const T* Data() const { return m_heap ? m_heap : reinterpret_cast<const T*>(m_inline); }

    void Reserve(size_t capacity)
    {
        auto* heap = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (m_size)
            std::memcpy(static_cast<void*>(heap), Data(), m_size * sizeof(T));
        FreeHeap();
        m_heap = heap;
        m_capacity = capacity;
    }
    void FreeHeap()
    {
        std::free(m_heap);
        m_heap = nullptr;
        m_capacity = N;
    }

    T* m_heap = nullptr;
    size_t m_size = 0;
    size_t m_capacity = N;
    alignas(T) unsigned char m_inline[N * sizeof(T)];
};

}
