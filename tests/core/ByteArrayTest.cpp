/*
 * Pins down what a ByteArray holds after it is resized, zeroed, copied or refused memory. The
 * tests start from arrays filled with 1, 2, 3 and so on, so a kept byte can be told from a zeroed
 * one, and then compare the whole contents. The outcome of a resize depends on the flags, on the
 * storage kind and on whether the length really changes.
 */
#include "core/ByteArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hvn {
namespace {

using Bytes = std::vector<uint8_t>;

// An empty array has a null pointer and length 0, which gives an empty range and so an empty
// vector.
Bytes Contents(const ByteArray& a)
{
    return Bytes(a.Data(), a.Data() + a.Length());
}

// Byte i holds i + 1, so no byte is zero while n stays below 256; a zero in a later comparison
// must come from the array itself.
ByteArray Filled(size_t n, ByteArray::Storage storage)
{
    ByteArray a(storage);
    a.ResetZeroed(n);
    for (size_t i = 0; i < n; ++i)
        a.Data()[i] = uint8_t(i + 1);
    return a;
}

TEST(ByteArrayTest, ResizeFlags)
{
    struct Case {
        ByteArray::Storage storage;
        size_t from;
        size_t to;
        uint32_t flags;
        Bytes expected;
    };
    using S = ByteArray::Storage;
    const uint32_t keep = ByteArray::kKeepContents, replace = ByteArray::kReplace, raw = ByteArray::kUninitialised;
    // Keeping contents needs a real change of length: 10 to 16 with keep and replace saves the ten
    // bytes and zeroes the other six, while 10 to 10 with the same flags wipes them all.
    const Case cases[] = {
        {S::Heap, 10, 16, keep | replace, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}},
        {S::Heap, 10, 16, 0,              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // a present block stays
        {S::Heap, 4,  2,  keep | replace, {1, 2}},
        {S::Heap, 4,  3,  replace,        {0, 0, 0}},
        {S::Heap, 4,  4,  0,              {0, 0, 0, 0}},       // the same length zeroes
        {S::Heap, 4,  4,  keep | raw,     {1, 2, 3, 4}},       // unless keep and raw are both given
        {S::Pool, 4,  4,  keep | raw,     {0, 0, 0, 0}},       // the pool kind always zeroes
        {S::Heap, 4,  0,  keep,           {}},
        {S::Heap, 0,  3,  0,              {0, 0, 0}},
        {S::Heap, 10, 10, keep | replace, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {S::Heap, 10, 4,  keep | replace, {1, 2, 3, 4}},
        {S::Heap, 10, 4,  keep,           {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // no replace: unchanged
    };
    for (const Case& c : cases) {
        ByteArray a = Filled(c.from, c.storage);
        a.Resize(c.to, c.flags);
        EXPECT_EQ(Contents(a), c.expected) << c.from << " -> " << c.to << " flags " << c.flags;
        // Length 0 must also give up the block, not just report no bytes.
        if (c.expected.empty()) {
            EXPECT_EQ(a.Data(), nullptr);
        }
    }
}

TEST(ByteArrayTest, ResetZeroedAndCopyFrom)
{
    ByteArray a = Filled(4, ByteArray::Storage::Pool);
    a.ResetZeroed(4);
    EXPECT_EQ(Contents(a), (Bytes{0, 0, 0, 0}));
    ByteArray b = Filled(3, ByteArray::Storage::Heap);
    a.CopyFrom(b);
    EXPECT_EQ(Contents(a), (Bytes{1, 2, 3}));
    // Only the bytes are copied: the source is a heap array, yet the target stays in the pool.
    EXPECT_EQ(a.StorageKind(), ByteArray::Storage::Pool);
    // A new length gives zeroed bytes, never stale ones.
    a.ResetZeroed(6);
    EXPECT_EQ(Contents(a), (Bytes{0, 0, 0, 0, 0, 0}));
    SizedBlob blob;
    blob.tag = 9;
    blob.bytes.CopyFrom(b);
    SizedBlob other;
    other.Assign(blob);
    EXPECT_EQ(other.tag, 9u);
    EXPECT_EQ(Contents(other.bytes), (Bytes{1, 2, 3}));
}

// A block that cannot be had must leave the array as it was, not half replaced or emptied.
TEST(ByteArrayTest, FailedResizeKeepsTheOldBlock)
{
    // 2 to the power of 62 bytes is more than a 64-bit process can be given, so the allocation
    // fails on any machine.
    const size_t impossible = size_t(1) << 62;
    for (uint32_t flags : {ByteArray::kReplace, ByteArray::kReplace | ByteArray::kKeepContents}) {
        ByteArray a = Filled(10, ByteArray::Storage::Heap);
        const uint8_t* before = a.Data();
        EXPECT_FALSE(a.TryResize(impossible, flags));
        // The same pointer shows that the old block was never released, which equal bytes alone
        // would not prove.
        EXPECT_EQ(a.Data(), before);
        EXPECT_EQ(Contents(a), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }
    // With no old block to fall back on, a failure must leave pointer and length at their empty
    // values.
    ByteArray empty;
    EXPECT_FALSE(empty.TryResize(impossible, 0));
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Length(), 0u);
}

} // namespace
} // namespace hvn
