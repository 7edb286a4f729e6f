#pragma once

#include "core/HashTable.h"

#include <mutex>

namespace hvn {

// A set of listeners (pointers to listener callables) with its own mutex, held while a listener
// is added or removed and while the listeners are called. Listeners are visited in bucket order.
// Any thread may call it; a listener must not add or remove listeners of the set it is called from.
class ListenerSet {
public:
    void Add(const void* listener)
    {
        std::lock_guard lock(mutex_);
        set_.FindOrInsert(reinterpret_cast<uint64_t>(listener));
    }

    void Remove(const void* listener)
    {
        std::lock_guard lock(mutex_);
        set_.EraseKey(reinterpret_cast<uint64_t>(listener));
    }

    // Frees every listener node; the bucket array stays allocated for the next listeners.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        set_.Clear();
    }

    [[nodiscard]] bool Contains(const void* listener)
    {
        std::lock_guard lock(mutex_);
        return set_.Find(reinterpret_cast<uint64_t>(listener)) != set_.end();
    }

    [[nodiscard]] size_t Size()
    {
        std::lock_guard lock(mutex_);
        return size_t(set_.Size());
    }

    // Calls call(listener) for each listener; stops at the first that answers true. Answers
    // whether one did.
    template <typename Call>
    bool DispatchUntilTrue(Call&& call)
    {
        std::lock_guard lock(mutex_);
        for (auto& node : set_) {
            if (call(reinterpret_cast<const void*>(node.key)))
                return true;
        }
        return false;
    }

    // Calls call(listener) for every listener.
    template <typename Call>
    void DispatchAll(Call&& call)
    {
        std::lock_guard lock(mutex_);
        for (auto& node : set_)
            call(reinterpret_cast<const void*>(node.key));
    }

private:
    PointerHashSet set_;
    std::mutex mutex_;
};

} // namespace hvn
