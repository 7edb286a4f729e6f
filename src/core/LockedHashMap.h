#pragma once
// A hash map whose contents are reached only under its own mutex. Any thread.

#include "core/HashTable.h"

#include <mutex>

namespace hvn {

template <typename Key, typename Value, typename Traits = HashKeyTraits<Key>>
class LockedHashMap {
public:
    using Table = HashTable<Key, Value, Traits>;

    // Runs the callable with the table while holding the mutex; answers what it answers.
    template <typename Callable>
    decltype(auto) WithLocked(Callable&& callable)
    {
        std::lock_guard lock(mutex_);
        return callable(table_);
    }

    // Frees every node and leaves every bucket empty, under the mutex.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        table_.Clear();
    }

private:
    std::mutex mutex_;
    Table table_;
};

} // namespace hvn
