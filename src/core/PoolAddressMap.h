#pragma once

#include <cstdint>

namespace hvn {

// Answers, from an address alone, which thread's bucket pools own the 64 KiB unit it lies in.
// A thread's pool storage is allocated on whole units, so a unit belongs to one pool or to
// nobody; this lets a block released on the wrong thread be sent back to its owner instead of
// being handed to the heap's free, at the price of two loads on the heap-release path.
//
// Any thread may call Lookup at any time. Register and Unregister are called by the owning
// thread when it sets up or destroys a pool; Unregister must complete before the storage is freed.
class PoolAddressMap {
public:
    static constexpr uint64_t kUnitBytes = 64 * 1024;

    // begin must be aligned to kUnitBytes and bytes a multiple of it. False when the range lies
    // outside the mapped address space or the index could not be extended.
    [[nodiscard]] static bool Register(const void* begin, uint64_t bytes, void* owner);
    static void Unregister(const void* begin, uint64_t bytes);
    // The owner recorded for the unit that holds the address, or null.
    static void* Lookup(const void* address);
};

}
