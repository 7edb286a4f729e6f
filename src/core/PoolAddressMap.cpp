#include "core/PoolAddressMap.h"

#include <atomic>
#include <sys/mman.h>

namespace hvn {

namespace {

// User addresses on x86-64 (4-level paging) are below 2^47. Units are 2^16 bytes, so a unit
// number has 31 bits: the upper 15 pick a leaf, the lower 16 the entry in it.
constexpr unsigned kUnitShift = 16;
constexpr unsigned kLeafBits = 16;
constexpr unsigned kAddressBits = 47;
constexpr uint64_t kLeafEntries = uint64_t(1) << kLeafBits;
constexpr uint64_t kRootEntries = uint64_t(1) << (kAddressBits - kUnitShift - kLeafBits);

struct Leaf {
    std::atomic<void*> owners[kLeafEntries];
};

// Leaves are mapped on demand (their zero pages cost nothing until written) and never unmapped,
// so a reader can never see a leaf disappear.
std::atomic<Leaf*> g_root[kRootEntries];

Leaf* LeafFor(uint64_t unit, bool create)
{
    std::atomic<Leaf*>& slot = g_root[unit >> kLeafBits];
    Leaf* leaf = slot.load(std::memory_order_acquire);
    if (leaf != nullptr || !create)
        return leaf;
    void* mapped = mmap(nullptr, sizeof(Leaf), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto* fresh = static_cast<Leaf*>(mapped);
    if (slot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        return fresh;
    munmap(mapped, sizeof(Leaf));
    return leaf;
}

}

bool PoolAddressMap::Register(const void* begin, uint64_t bytes, void* owner)
{
    uint64_t first = reinterpret_cast<uintptr_t>(begin);
    if (first % kUnitBytes != 0 || bytes % kUnitBytes != 0 || (first + bytes) >> kAddressBits != 0)
        return false;
    for (uint64_t unit = first >> kUnitShift; unit < (first + bytes) >> kUnitShift; ++unit) {
        Leaf* leaf = LeafFor(unit, true);
        if (leaf == nullptr) {
            Unregister(begin, (unit << kUnitShift) - first);
            return false;
        }
        leaf->owners[unit & (kLeafEntries - 1)].store(owner, std::memory_order_release);
    }
    return true;
}

void PoolAddressMap::Unregister(const void* begin, uint64_t bytes)
{
    uint64_t first = reinterpret_cast<uintptr_t>(begin);
    for (uint64_t unit = first >> kUnitShift; unit < (first + bytes) >> kUnitShift; ++unit) {
        Leaf* leaf = LeafFor(unit, false);
        if (leaf != nullptr)
            leaf->owners[unit & (kLeafEntries - 1)].store(nullptr, std::memory_order_release);
    }
}

void* PoolAddressMap::Lookup(const void* address)
{
    uint64_t value = reinterpret_cast<uintptr_t>(address);
    if (value >> kAddressBits != 0)
        return nullptr;
    Leaf* leaf = LeafFor(value >> kUnitShift, false);
    if (leaf == nullptr)
        return nullptr;
    return leaf->owners[(value >> kUnitShift) & (kLeafEntries - 1)].load(std::memory_order_acquire);
}

}
