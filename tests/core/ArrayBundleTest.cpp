#include "core/ArrayBundle.h"

#include "core/Allocator.h"

#include <gtest/gtest.h>

#include <array>

using namespace hvn;

namespace {

// Fills every member of the record; answers how many heap blocks the record now owns. The second
// counted buffer points at `foreign` with a count of 0: storage the record must never free.
uint64_t Fill(ArrayBundle& bundle, std::array<uint8_t, 32>& foreign)
{
    uint64_t owned = 0;
    for (void*& array : bundle.arrays) {
        array = MemAlloc(24);
        ++owned;
    }
    bundle.elementLists[0] = {{MemAlloc(8)}, {nullptr}, {MemAlloc(40)}};
    bundle.elementLists[1] = {{MemAlloc(16)}};
    owned += 3 + 2; // three element buffers and the two lists' storage
    bundle.countedBuffers[0] = {4, MemAlloc(64)};
    bundle.countedBuffers[1] = {0, foreign.data()};
    bundle.countedBuffers[2] = {2, nullptr};
    return owned + 1;
}

} // namespace

// Everything the record owns is freed once; a counted buffer with a count of 0 is left alone
// (freeing it would free storage the record never owned); the record is empty afterwards, so a
// second call frees nothing.
TEST(ArrayBundleTest, FreeArraysFreesWhatTheRecordOwnsOnceAndNothingElse)
{
    std::array<uint8_t, 32> foreign {};
    ArrayBundle bundle;
    const uint64_t owned = Fill(bundle, foreign);
    uint64_t before = SystemAllocator::FreeCount();
    bundle.FreeArrays();
    EXPECT_EQ(SystemAllocator::FreeCount() - before, owned);
    for (void* array : bundle.arrays)
        EXPECT_EQ(array, nullptr);
    for (const auto& list : bundle.elementLists) {
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.capacity(), 0u);
    }
    for (const ArrayBundle::CountedBuffer& counted : bundle.countedBuffers) {
        EXPECT_EQ(counted.count, 0u);
        EXPECT_EQ(counted.buffer, nullptr);
    }
    before = SystemAllocator::FreeCount();
    bundle.FreeArrays();
    EXPECT_EQ(SystemAllocator::FreeCount() - before, 0u);
}

// A record from the bucket allocator goes back with its storage when its owner lets it go.
TEST(ArrayBundleTest, AnOwnedRecordFreesItsStorageThenItself)
{
    uint64_t before = SystemAllocator::FreeCount();
    MakeArrayBundle().reset();
    const uint64_t recordOnly = SystemAllocator::FreeCount() - before;

    std::array<uint8_t, 32> foreign {};
    OwnedArrayBundle bundle = MakeArrayBundle();
    const uint64_t owned = Fill(*bundle, foreign);
    before = SystemAllocator::FreeCount();
    bundle.reset();
    EXPECT_EQ(SystemAllocator::FreeCount() - before, owned + recordOnly);
}
