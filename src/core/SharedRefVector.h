#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"

#include <cstddef>

namespace hvn {

// A growable array of shared references whose first N live inside the object; the pick pass
// keeps one per worker for each of its lists. Appending copies the reference (one more use);
// a full array grows to twice its size (one when empty) on the heap, and only heap storage is
// freed. Not synchronised: one thread per array.
template <typename T, size_t N = 128>
class SharedRefVector : public SmallVector<SharedPtr<T>, N> {
public:
    static constexpr size_t kInlineCapacity = N;

    // Appends a copy of the reference, growing when the array is full.
    void PushBack(const SharedPtr<T>& reference)
    {
        if (this->Size() == this->Capacity()) {
            Grow(reference);
            return;
        }
        this->EmplaceBack(reference);
    }

    // The growth path of PushBack: room for twice the references (one when empty), the old
    // ones moved over, the new one appended, old heap storage freed.
    void Grow(const SharedPtr<T>& reference) { this->EmplaceBack(reference); }

    // Appends only while the array has room without growing; answers whether it did.
    bool PushBackWithinCapacity(const SharedPtr<T>& reference)
    {
        if (this->Size() >= this->Capacity())
            return false;
        this->EmplaceBack(reference);
        return true;
    }

    [[nodiscard]] bool Contains(const T* object) const
    {
        for (const SharedPtr<T>& held : *this) {
            if (held.Get() == object)
                return true;
        }
        return false;
    }
};

} // namespace hvn
