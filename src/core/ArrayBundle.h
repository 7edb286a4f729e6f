#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

// The storage of a built model as one record: four arrays, two lists of elements that each own
// one buffer, and three counted buffers. Every buffer comes from MemAlloc. A counted buffer is
// owned only while its count is non-zero; with a count of 0 its pointer may name storage that
// someone else keeps, and it is never freed through the record.
//
// Main thread only.
struct ArrayBundle {
    struct OwnedElement {
        // Null for none.
        void* buffer = nullptr;
    };
    struct CountedBuffer {
        uint64_t count = 0;
        void* buffer = nullptr;
    };

    std::array<void*, 4> arrays {};
    std::array<std::vector<OwnedElement>, 2> elementLists;
    std::array<CountedBuffer, 3> countedBuffers {};

    ArrayBundle() = default;
    ArrayBundle(const ArrayBundle&) = delete;
    ArrayBundle& operator=(const ArrayBundle&) = delete;
    ~ArrayBundle() { FreeArrays(); }

    // Frees what the record owns, last member first, and leaves it empty, so that a second call
    // frees nothing.
    void FreeArrays();
};

// Gives a record from MakeArrayBundle back: its storage first, then the record itself to the
// bucket allocator.
struct ArrayBundleRelease {
    void operator()(ArrayBundle* bundle) const;
};
using OwnedArrayBundle = std::unique_ptr<ArrayBundle, ArrayBundleRelease>;

// An empty record from the bucket allocator.
[[nodiscard]] OwnedArrayBundle MakeArrayBundle();

} // namespace hvn
