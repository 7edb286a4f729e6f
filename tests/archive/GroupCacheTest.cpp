#include "archive/ArchiveIndex.h"
#include "archive/GroupCache.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace hvn {
namespace {

using test::Bytes;
using test::ReadFixture;

// The suite index: group 0 holds files 0-2 (version 10, CRC 0x11111111), group 3 holds files
// 0, 2 and 5 (version 13, CRC -2), group 7 holds the single file 3 (version 17, CRC 0x77).
ArchiveIndex SuiteIndex(const char* name = "index-full.idx")
{
    const Bytes file = ReadFixture(name);
    PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
    ArchiveIndex index;
    EXPECT_EQ(DecodeArchiveIndexFile(index, buffer), IndexResult::Ok);
    return index;
}

DataBlockRef Block(const Bytes& bytes) { return MakeSharedBlock(bytes); }
DataBlockRef BlockOfSize(size_t size) { return MakeSharedBlock(Bytes(size, 0x5a)); }
std::string Text(const DataBlockRef& block) { return std::string(block->Data(), block->Data() + block->Size()); }

// Three files "a", "bc", "def" in the indexed layout.
const Bytes ThreeFiles = { 1, 0, 0, 0, 17, 0, 0, 0, 18, 0, 0, 0, 20, 0, 0, 0, 23, 'a', 'b', 'c', 'd', 'e', 'f' };

TEST(GroupCache, KeyPacksArchiveAndGroup)
{
    EXPECT_EQ(GroupCache::KeyOf(5, 3), 773u);
    EXPECT_EQ(GroupCache::KeyOf(255, 0xffffff), 0xffffffffu);
}

TEST(GroupCache, ExtractsFilesOfSingleAndMultiFileGroups)
{
    const ArchiveIndex index = SuiteIndex();
    GroupCache cache;
    ASSERT_TRUE(cache.Insert(2, 0, 10, 0x11111111, Block(ThreeFiles)));
    ASSERT_TRUE(cache.Insert(2, 3, 13, -2, Block(ThreeFiles)));
    ASSERT_TRUE(cache.Insert(2, 7, 17, 0x77, Block({ 'x', 'y' })));

    DataBlockRef out;
    EXPECT_EQ(cache.ExtractFile(out, 2, 0, 1, index, true), ArchiveStatus::Ready);
    EXPECT_EQ(Text(out), "bc");
    EXPECT_TRUE(cache.Contains(2, 0)); // take has no effect on a multi-file group
    // Group 3 holds ids 0, 2, 5: file 5 is in slot 2.
    EXPECT_EQ(cache.ExtractFile(out, 2, 3, 5, index, false), ArchiveStatus::Ready);
    EXPECT_EQ(Text(out), "def");

    const auto cached = cache.Find(2, 7, index);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cache.ExtractFile(out, 2, 7, 3, index, true), ArchiveStatus::Ready);
    EXPECT_EQ(out.Get(), cached->data.Get()); // shared, not copied
    EXPECT_FALSE(cache.Contains(2, 7));
    EXPECT_EQ(cache.ExtractFile(out, 2, 7, 3, index, true), ArchiveStatus::Pending);

    // A slot whose offsets lie outside the group data is refused, not read.
    ASSERT_TRUE(cache.Insert(2, 0, 10, 0x11111111, Block({ 1, 0, 0, 0, 9 })));
    EXPECT_EQ(cache.ExtractFile(out, 2, 0, 2, index, false), ArchiveStatus::NotFound);
}

TEST(GroupCache, StaleEntriesAreDroppedOnLookup)
{
    const ArchiveIndex index = SuiteIndex();
    GroupCache cache;
    struct Case {
        const char* name;
        uint32_t group;
        int32_t version;
        int32_t crc;
        bool valid;
    };
    const Case cases[] = {
        { "matching",        3,     13, -2,   true },
        { "older version",   3,     12, -2,   false },
        { "other CRC",       3,     13, 5,    false },
        { "absent group",    1,     -1, 0,    true },  // an id inside the range that the index lacks
        { "beyond the index",50000, -1, -1,   true },
        { "beyond, other",   50000, 0,  -1,   false },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cache.Insert(1, c.group, c.version, c.crc, BlockOfSize(10)));
        EXPECT_EQ(cache.Find(1, c.group, index) != nullptr, c.valid) << c.name;
        EXPECT_EQ(cache.Contains(1, c.group), c.valid) << c.name;
        DataBlockRef out;
        if (!c.valid) {
            EXPECT_EQ(cache.ExtractFile(out, 1, c.group, 0, index, false), ArchiveStatus::Pending) << c.name;
        }
    }

    // A single-file descriptor stands for its one group with its record-level CRC and version.
    const ArchiveIndex descriptor = ArchiveIndex::SingleFile(0x99, 4);
    ASSERT_TRUE(cache.Insert(1, 0xffff, 4, 0x99, Block({ 'i' })));
    DataBlockRef out;
    EXPECT_EQ(cache.ExtractFile(out, 1, 0xffff, 0, descriptor, false), ArchiveStatus::Ready);
    EXPECT_EQ(Text(out), "i");
    EXPECT_EQ(cache.Find(1, 0xffff, ArchiveIndex::SingleFile(0x99, 5)), nullptr);
}

TEST(GroupCache, BudgetEvictsTheLeastRecentlyUsed)
{
    const ArchiveIndex index = SuiteIndex();
    GroupCache cache;
    // Ids inside the index range that it does not list validate as version -1, CRC 0.
    constexpr size_t MiB = 1 << 20;
    for (uint32_t g = 0; g < 64; ++g)
        ASSERT_TRUE(cache.Insert(0, 100 + g, -1, 0, BlockOfSize(MiB)));
    EXPECT_EQ(cache.RemainingBudget(), 0);
    // Inserting a group twice charges it once.
    ASSERT_TRUE(cache.Insert(0, 163, -1, 0, BlockOfSize(MiB)));
    EXPECT_EQ(cache.Count(), 64u);
    EXPECT_TRUE(cache.Contains(0, 100));

    // Group 100 is found (and so refreshed); group 101 is then the least recently used.
    EXPECT_NE(cache.Find(0, 100, index), nullptr);
    const auto held = cache.Find(0, 101, index);
    EXPECT_NE(cache.Find(0, 100, index), nullptr);
    ASSERT_TRUE(cache.Insert(0, 200, -1, 0, BlockOfSize(MiB)));
    EXPECT_EQ(cache.Count(), 64u);
    EXPECT_FALSE(cache.Contains(0, 102)); // held 101 was refreshed too; 102 is the oldest
    EXPECT_TRUE(cache.Contains(0, 100));

    // Budget eviction does not spare an entry someone holds.
    for (uint32_t g = 0; g < 64; ++g)
        ASSERT_TRUE(cache.Insert(0, 300 + g, -1, 0, BlockOfSize(MiB)));
    EXPECT_FALSE(cache.Contains(0, 101));
    EXPECT_EQ(held->data->Size(), MiB); // the holder keeps its data

    // A group larger than the whole budget is not cached and evicts nothing.
    EXPECT_FALSE(cache.Insert(0, 400, -1, 0, BlockOfSize(64 * MiB + 1)));
    EXPECT_EQ(cache.Count(), 64u);
    EXPECT_EQ(cache.RemainingBudget(), 0);

    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.RemainingBudget(), GroupCache::DefaultBudget);
}

TEST(GroupCache, RefusesGroupIdsThatDoNotFitTheKey)
{
    GroupCache cache;
    EXPECT_FALSE(cache.Insert(0, 1u << 24, 0, 0, BlockOfSize(1)));
    EXPECT_FALSE(cache.Insert(0, 5, 0, 0, nullptr));
    EXPECT_TRUE(cache.Insert(0, (1u << 24) - 1, 0, 0, BlockOfSize(1)));
    EXPECT_EQ(cache.Count(), 1u);
}

TEST(GroupCache, AgeingDropsUntouchedEntriesThatNobodyHolds)
{
    const ArchiveIndex index = SuiteIndex();
    GroupCache cache;
    ASSERT_TRUE(cache.Insert(0, 1, -1, 0, BlockOfSize(10)));
    ASSERT_TRUE(cache.Insert(0, 2, -1, 0, BlockOfSize(10)));
    const auto held = cache.Find(0, 2, index);
    ASSERT_TRUE(held);
    for (int pass = 0; pass < GroupCache::DefaultAgeLimit - 1; ++pass)
        cache.Age();
    EXPECT_EQ(cache.Count(), 2u);
    cache.Age(); // the 1024th pass since both were last touched
    EXPECT_FALSE(cache.Contains(0, 1));
    EXPECT_TRUE(cache.Contains(0, 2)); // still held by a caller
    EXPECT_EQ(cache.RemainingBudget(), GroupCache::DefaultBudget - 10);

    // A lookup restarts the age: a young entry behind an old held one is still reached.
    ASSERT_TRUE(cache.Insert(0, 3, -1, 0, BlockOfSize(10)));
    for (int pass = 0; pass < GroupCache::DefaultAgeLimit - 1; ++pass)
        cache.Age();
    EXPECT_TRUE(cache.Contains(0, 3));
    cache.Age();
    EXPECT_FALSE(cache.Contains(0, 3));
}

// A dropped entry's block is handed out for the next group's bytes only when nothing else can
// reach it: a block a caller still holds, even weakly, or one inside an entry a caller holds,
// must never be overwritten.
TEST(GroupCache, DroppedBlocksAreHandedOutAgainOnlyWhenNobodyHoldsThem)
{
    enum class Drop { Replace, Evict, Erase, Take };
    enum class Hold { Nothing, Block, WeakBlock, Entry };
    struct Case {
        const char* name;
        Drop drop;
        Hold hold;
        size_t bytes;
        bool handedOut;
    };
    const Case cases[] = {
        { "replaced", Drop::Replace, Hold::Nothing, 100, true },
        { "evicted by the budget", Drop::Evict, Hold::Nothing, 100, true },
        { "erased", Drop::Erase, Hold::Nothing, 100, true },
        { "replaced, block held", Drop::Replace, Hold::Block, 100, false },
        { "replaced, block held weakly", Drop::Replace, Hold::WeakBlock, 100, false },
        { "replaced, entry held", Drop::Replace, Hold::Entry, 100, false },
        { "taken by the caller", Drop::Take, Hold::Nothing, 100, false },
        { "too large to keep", Drop::Replace, Hold::Nothing, 2 << 20, false },
    };
    const ArchiveIndex index = SuiteIndex();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        GroupCache cache(test.drop == Drop::Evict ? int32_t(test.bytes + test.bytes / 2) : GroupCache::DefaultBudget);
        DataBlockRef block = BlockOfSize(test.bytes);
        DataBlock* const object = block.Get();
        // Group 7 is the suite index's single-file group (version 17, CRC 0x77).
        ASSERT_TRUE(cache.Insert(0, 7, 17, 0x77, std::move(block)));
        DataBlockRef heldBlock;
        WeakPtr<DataBlock> weakBlock;
        SharedPtr<GroupCacheEntry> heldEntry;
        if (test.hold == Hold::Block)
            heldBlock = cache.Find(0, 7, index)->data;
        if (test.hold == Hold::WeakBlock)
            weakBlock = WeakPtr<DataBlock>(cache.Find(0, 7, index)->data);
        if (test.hold == Hold::Entry)
            heldEntry = cache.Find(0, 7, index);
        DataBlockRef taken;
        switch (test.drop) {
        case Drop::Replace:
            ASSERT_TRUE(cache.Insert(0, 7, 17, 0x77, BlockOfSize(10)));
            break;
        case Drop::Evict:
            ASSERT_TRUE(cache.Insert(0, 8, -1, 0, BlockOfSize(test.bytes)));
            ASSERT_FALSE(cache.Contains(0, 7));
            break;
        case Drop::Erase:
            cache.Erase(GroupCache::KeyOf(0, 7));
            break;
        case Drop::Take:
            ASSERT_EQ(cache.ExtractFile(taken, 0, 7, 3, index, true), ArchiveStatus::Ready);
            ASSERT_FALSE(cache.Contains(0, 7));
            break;
        }
        DataBlockRef spare = cache.TakeSpareBlock();
        EXPECT_EQ(spare.Get() == object, test.handedOut);
        if (!test.handedOut) {
            EXPECT_EQ(spare, nullptr);
            if (heldEntry) {
                // The held entry is still the dropped group's, not a reused one.
                EXPECT_EQ(heldEntry->version, 17);
                EXPECT_EQ(heldEntry->data.Get(), object);
            }
        }
        cache.Clear();
        EXPECT_EQ(cache.TakeSpareBlock(), nullptr);
    }
}

// Entries, list and lookup nodes are reused as groups stream through a small cache: every lookup
// still finds exactly the groups inside the budget, each with its own bytes.
TEST(GroupCache, StreamingThroughReusedNodesKeepsEveryLookupRight)
{
    const ArchiveIndex index = SuiteIndex();
    constexpr uint32_t kKept = 5;
    GroupCache cache(int32_t(kKept * 4));
    for (uint32_t g = 0; g < 500; ++g) {
        DataBlockRef block = cache.TakeSpareBlock();
        if (!block)
            block = MakeHeapShared<DataBlock>();
        ASSERT_TRUE(block->AllocateReusing(4));
        std::memcpy(block->Data(), &g, 4);
        ASSERT_TRUE(cache.Insert(0, 1000 + g, index.VersionOf(1000 + g), index.CrcOf(1000 + g), std::move(block)));
        ASSERT_EQ(cache.Count(), std::min(g + 1, kKept));
        // Oldest first, so that the lookups keep the order of arrival as the order of recency.
        for (uint32_t group = g >= 7 ? g - 7 : 0; group <= g; ++group) {
            const uint32_t back = g - group;
            SharedPtr<GroupCacheEntry> entry = cache.Find(0, 1000 + group, index);
            ASSERT_EQ(entry != nullptr, back < kKept) << group;
            if (entry) {
                uint32_t stored = 0;
                std::memcpy(&stored, entry->data->Data(), 4);
                EXPECT_EQ(stored, group);
            }
        }
    }
}

} // namespace
} // namespace hvn
