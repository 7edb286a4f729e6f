// The render-item grid: growth, emptying, the program-depth pre-pass, the key sort, the three
// ways of drawing a bucket and the cull in step with row 4.

#include "renderer/passes/RenderItemLists.h"

#include "PassTestSupport.h"
#include "gl/DrawState.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectSet.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace hvn {
namespace {

using test::BucketIds;
using test::ItemLog;
using test::MakeItem;
using test::ProgramKey;

TEST(RenderItemLists, BucketsStartEmptyWithTheirNumbersAndDefaultSortModes)
{
    RenderItemLists lists;
    // One mode for each bucket number, the same in all ten rows.
    const uint32_t modes[10] = {2, 2, 1, 1, 2, 2, 2, 5, 2, 2};
    for (uint32_t pass = 0; pass < 10; ++pass) {
        for (uint32_t bucket = 0; bucket < 10; ++bucket) {
            const RenderBucket& cell = lists.Bucket(pass, bucket);
            EXPECT_EQ(cell.number, bucket);
            EXPECT_EQ(cell.sortMode, modes[bucket]);
            EXPECT_EQ(cell.regrouped, 0u);
            // A bucket takes no storage until something is filed in it or a reserve is asked for.
            EXPECT_EQ(cell.entries.capacity(), 0u);
        }
    }
}

TEST(RenderItemLists, AnUnreservedBucketGrowsToOneThenDoubles)
{
    ItemLog log;
    RenderItemLists lists;
    // Capacity after each Add, 1st to 9th.
    const size_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    // Growth happens when an add finds the bucket full: the 5th add finds 4 of 4 used and goes to
    // 8, the 9th finds 8 of 8 used and goes to 16.
    for (size_t i = 0; i < std::size(expected); ++i) {
        // Add takes the bucket before the pass, while Bucket takes the pass first. This files in
        // pass 6, bucket 3.
        lists.Add(i, MakeItem(log, int(i)), nullptr, 3, 6);
        EXPECT_EQ(lists.Bucket(6, 3).entries.capacity(), expected[i]) << "after add " << i + 1;
    }
    EXPECT_EQ(BucketIds(lists, 6, 3), (std::vector<int> {0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RenderItemLists, AReservedRowGrowsOnlyPastItsReserve)
{
    ItemLog log;
    // The fields are the pass, the entries to reserve in each of its buckets and the sort mode.
    const PassDescriptor descriptor {3, 1024, 0};
    RenderItemLists lists({&descriptor, 1});
    for (int i = 0; i < 1024; ++i)
        lists.Add(0, MakeItem(log, i), nullptr, 9, 3);
    EXPECT_EQ(lists.Bucket(3, 9).entries.capacity(), 1024u);
    // Entry 1025 is the first that does not fit, and the reserve doubles just as a grown capacity
    // would.
    lists.Add(0, MakeItem(log, 1024), nullptr, 9, 3);
    EXPECT_EQ(lists.Bucket(3, 9).entries.capacity(), 2048u);
}

TEST(RenderItemLists, DescriptorsSetFourSortModesAndOnlyGrowReserves)
{
    // The second descriptor of pass 2 asks for less room and another mode: its mode wins, the
    // larger reserve stays. Reserve 0 changes only the modes.
    const PassDescriptor descriptors[] = {{2, 64, 0}, {2, 8, 3}, {7, 0, 5}};
    RenderItemLists lists(descriptors);
    // A descriptor's mode reaches buckets 0, 1, 4 and 5. The other six keep their defaults, so row
    // 2 reads 3 in those four places and 1, 1, 2, 5, 2, 2 elsewhere.
    const uint32_t row2[10] = {3, 3, 1, 1, 3, 3, 2, 5, 2, 2};
    const uint32_t row7[10] = {5, 5, 1, 1, 5, 5, 2, 5, 2, 2};
    for (uint32_t bucket = 0; bucket < 10; ++bucket) {
        EXPECT_EQ(lists.Bucket(2, bucket).sortMode, row2[bucket]) << bucket;
        EXPECT_EQ(lists.Bucket(2, bucket).entries.capacity(), 64u) << bucket;
        EXPECT_EQ(lists.Bucket(7, bucket).sortMode, row7[bucket]) << bucket;
        EXPECT_EQ(lists.Bucket(7, bucket).entries.capacity(), 0u) << bucket;
        // A row without a descriptor must stay at the defaults, which shows that the modes are
        // kept per row.
        EXPECT_EQ(lists.Bucket(1, bucket).sortMode, RenderItemLists::kDefaultSortModes[bucket]) << bucket;
    }
}

TEST(RenderItemLists, AddOutsideTheGridIsRefusedReportedAndReleasesTheItem)
{
    struct Case {
        uint32_t pass;
        uint32_t bucket;
    };
    // The cases put the pass, the bucket and then both out of range, and end with the largest
    // unsigned value. In a flat ten by ten index {0, 10} would equal {1, 0}, so each number has to
    // be checked by itself.
    const Case cases[] = {{10, 0}, {0, 10}, {31, 31}, {0xFFFFFFFF, 2}};
    // Both ways of handing the item over: as an owning pointer and as a plain one.
    for (const bool plain : {false, true}) {
        for (const Case& c : cases) {
            ItemLog log;
            kiln_test::CountingReportHook hook;
            RenderItemLists lists;
            // After release() nobody but the lists can free the item, so a refused add has to
            // release it as well. The counts below would show a leak as a live item and a double
            // release as 2.
            if (plain)
                lists.AddTaken(1, MakeItem(log, 5).release(), nullptr, c.bucket, c.pass);
            else
                lists.Add(1, MakeItem(log, 5), nullptr, c.bucket, c.pass);
            EXPECT_EQ(hook.reports, 1) << c.pass << ", " << c.bucket << ", plain " << plain;
            EXPECT_EQ(log.releases[5], 1);
            EXPECT_EQ(log.live, 0);
            // The whole grid is searched, since a wrongly computed index could have filed the item
            // in another cell.
            for (uint32_t pass = 0; pass < 10; ++pass)
                for (uint32_t bucket = 0; bucket < 10; ++bucket)
                    EXPECT_TRUE(lists.Bucket(pass, bucket).entries.empty());
        }
    }
    // A descriptor outside the grid is reported once by the constructor, in the same way as a bad
    // add.
    kiln_test::CountingReportHook hook;
    const PassDescriptor outside {10, 16, 0};
    RenderItemLists lists({&outside, 1});
    EXPECT_EQ(hook.reports, 1);
}

TEST(RenderItemLists, APlainItemIsFiledAsTheListsOwnAndANullOneFilesNothing)
{
    ItemLog log;
    kiln_test::CountingReportHook hook;
    RenderItemLists lists;
    // The position is valid here and only the item is null. That counts as nothing to do and not
    // as an error: no report is expected further down.
    lists.AddTaken(7, nullptr, nullptr, 3, 4);
    EXPECT_TRUE(lists.Bucket(4, 3).entries.empty());
    // Past the first entry the bucket grows as for any other.
    for (uint32_t n = 0; n < 3; ++n)
        lists.AddTaken(7 + n, MakeItem(log, int(n)).release(), nullptr, 3, 4);
    EXPECT_EQ(hook.reports, 0);
    const std::vector<RenderItemEntry>& entries = lists.Bucket(4, 3).entries;
    ASSERT_EQ(entries.size(), 3u);
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(entries[n].key, RenderSortKey(7 + n));
    // Filing keeps the three items alive, and the lists are now their owner: ReleaseAll brings the
    // count to zero.
    EXPECT_EQ(log.live, 3);
    lists.ReleaseAll();
    EXPECT_EQ(log.live, 0);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(log.releases[n], 1);
}

TEST(RenderItemLists, ReleaseAllReleasesEachItemOnceAndKeepsCapacitiesAndModes)
{
    ItemLog log;
    RenderItemLists lists;
    // Mode 3 is neither the default of bucket 2, which is 1, nor a mode the pre-pass skips. It can
    // therefore show both that a mode set by hand survives and that the regrouped flag is cleared.
    lists.SetSortMode(5, 2, 3);
    for (int i = 0; i < 5; ++i)
        lists.Add(ProgramKey(1), MakeItem(log, i, 1.0f), nullptr, 2, 5);
    lists.Add(0, MakeItem(log, 10), nullptr, 9, 9);
    (void)lists.SortBucket(5, 2);
    // Without this the later check for a cleared flag would pass on a flag that had never been
    // set.
    ASSERT_EQ(lists.Bucket(5, 2).regrouped, 1u);
    lists.ReleaseAll();
    for (int id : {0, 1, 2, 3, 4, 10})
        EXPECT_EQ(log.releases[id], 1) << id;
    EXPECT_EQ(log.live, 0);
    EXPECT_TRUE(lists.Bucket(5, 2).entries.empty());
    // Five adds grew the bucket through 1, 2 and 4 to 8, and emptying it gives none of that back,
    // so the next filling need not allocate up to that size.
    EXPECT_EQ(lists.Bucket(5, 2).entries.capacity(), 8u);
    EXPECT_EQ(lists.Bucket(5, 2).sortMode, 3u);
    EXPECT_EQ(lists.Bucket(5, 2).regrouped, 0u);
    // The destructor releases nothing twice.
    lists.ReleaseAll();
    EXPECT_EQ(log.releases[0], 1);
}

TEST(RenderItemLists, DestructionReleasesEveryItemStillFiled)
{
    ItemLog log;
    {
        RenderItemLists lists;
        // Each item goes to a cell of its own, from pass 9, bucket 0 to pass 3, bucket 6, so the
        // destructor has to walk the grid and not one row.
        for (int i = 0; i < 7; ++i)
            lists.Add(0, MakeItem(log, i), nullptr, uint32_t(i), uint32_t(9 - i));
    }
    EXPECT_EQ(log.live, 0);
    EXPECT_EQ(log.releases.size(), 7u);
}

// Bits 40-55 of each entry, in filing order, after the pre-pass.
std::vector<uint32_t> ProgramBits(const RenderItemLists& lists, uint32_t pass, uint32_t bucket)
{
    // The copy is ordered by item id, which makes the result independent of the order the sort
    // left, and the bucket itself stays as it was for later order checks.
    std::vector<RenderItemEntry> entries = lists.Bucket(pass, bucket).entries;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return test::ItemId(a) < test::ItemId(b); });
    std::vector<uint32_t> bits;
    for (const RenderItemEntry& entry : entries)
        bits.push_back(uint32_t(entry.key >> 40) & 0xFFFF);
    return bits;
}

TEST(RenderItemLists, ThePrePassGroupsProgramsByTheirAverageDepth)
{
    struct Case {
        uint32_t mode;
        std::vector<uint32_t> bits;
        std::vector<int> order;
    };
    // Program 7 holds items 0 (depth 10) and 1 (depth 30), program 3 item 2 (depth 50). Program
    // ids 7 and 3 would sort program 3 first without the pre-pass.
    const Case cases[] = {
        {2, {20, 20, 50}, {0, 1, 2}},
        {3, {65515, 65515, 65485}, {2, 1, 0}},
    };
    // Program 7 averages (10 + 30) / 2 = 20 and program 3 averages 50. Mode 2 writes these as they
    // are, nearest first. Mode 3 writes the 16-bit complement, 65535 - 20 = 65515 and 65535 - 50 =
    // 65485, so the farther program comes first.
    for (const Case& c : cases) {
        ItemLog log;
        RenderItemLists lists;
        lists.SetSortMode(4, 6, c.mode);
        // Within a program the key's own depth bits decide. Mode 3 is given complements here too:
        // ~30 is smaller than ~10, so item 1 precedes item 0 and the expected order is 2, 1, 0.
        const uint32_t itemDepthBits[3] = {c.mode == 2 ? 10u : ~10u, c.mode == 2 ? 30u : ~30u, c.mode == 2 ? 50u : ~50u};
        // The items are filed as 0, 2, 1, which is neither of the expected orders, so a sort that
        // did nothing would fail in both modes.
        lists.Add(ProgramKey(7, itemDepthBits[0]), MakeItem(log, 0, 10.0f), nullptr, 6, 4);
        lists.Add(ProgramKey(3, itemDepthBits[2]), MakeItem(log, 2, 50.0f), nullptr, 6, 4);
        lists.Add(ProgramKey(7, itemDepthBits[1]), MakeItem(log, 1, 30.0f), nullptr, 6, 4);
        (void)lists.SortBucket(4, 6);
        EXPECT_EQ(ProgramBits(lists, 4, 6), c.bits) << "mode " << c.mode;
        EXPECT_EQ(BucketIds(lists, 4, 6), c.order) << "mode " << c.mode;
    }
}

TEST(RenderItemLists, ThePrePassKeepsTheLowSixteenBitsOfTheRoundedAverage)
{
    struct Case {
        float depth;
        uint32_t mode;
        uint32_t bits;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative and NaN depths count as 0. Halves round up, 12.5 to 13. Larger values wrap instead
    // of stopping at the maximum: 65536.4 rounds to 65536, whose low sixteen bits are 0, and
    // 131073 is 2 * 65536 + 1, which leaves 1. Mode 3 then takes the complement, 65535 - 1 =
    // 65534.
    const Case cases[] = {
        {0.0f, 2, 0},         {0.0f, 3, 65535},    {-4.0f, 2, 0},          {-4.0f, 3, 65535},
        {nan, 2, 0},          {nan, 3, 65535},     {65536.4f, 2, 0},       {65535.4f, 2, 65535},
        {12.49f, 2, 12},      {12.5f, 2, 13},      {0.4f, 2, 0},           {0.4f, 3, 65535},
        {131073.0f, 2, 1},    {131073.0f, 3, 65534},
    };
    for (const Case& c : cases) {
        ItemLog log;
        RenderItemLists lists;
        lists.SetSortMode(0, 0, c.mode);
        // The other key bits survive the rewrite.
        const RenderSortKey key = (uint64_t(0xAB) << 56) | ProgramKey(9, 0x12345678, 0x5A);
        lists.Add(key, MakeItem(log, 0, c.depth), nullptr, 0, 0);
        // The pre-pass is called directly, so the key is seen as the rewrite left it, without a
        // sort in between.
        lists.RegroupByProgramDepth(0, 0);
        const RenderSortKey out = lists.Bucket(0, 0).entries[0].key;
        EXPECT_EQ(uint32_t(out >> 40) & 0xFFFF, c.bits) << c.depth << " mode " << c.mode;
        // Bits 40 to 55 are masked out of both keys, and the 0xAB above them and the values below
        // them must match exactly.
        EXPECT_EQ(out & ~(uint64_t(0xFFFF) << 40), key & ~(uint64_t(0xFFFF) << 40));
    }
}

TEST(RenderItemLists, ThePrePassSkipsOtherModesAndRunsOncePerFilling)
{
    ItemLog log;
    RenderItemLists lists;
    // Bucket 2 is mode 1: no pre-pass, the program bits stay.
    lists.Add(ProgramKey(4), MakeItem(log, 0, 99.0f), nullptr, 2, 1);
    lists.RegroupByProgramDepth(1, 2);
    EXPECT_EQ(uint32_t(lists.Bucket(1, 2).entries[0].key >> 40), 4u);
    // The flag stays clear because a skipped bucket has not been rewritten.
    EXPECT_EQ(lists.Bucket(1, 2).regrouped, 0u);

    // A second sort in the same frame would read the depths as program ids; it leaves them.
    lists.Add(ProgramKey(2), MakeItem(log, 1, 40.0f), nullptr, 0, 1);
    (void)lists.SortBucket(1, 0);
    // The program id 2 has been replaced by the depth 40, the average of a single item.
    EXPECT_EQ(uint32_t(lists.Bucket(1, 0).entries[0].key >> 40), 40u);
    // A pre-pass that ran again would now write 7. The 40 seen after the second sort proves that
    // the regrouped flag held it back.
    lists.Bucket(1, 0).entries[0].item->viewDepth = 7.0f;
    (void)lists.SortBucket(1, 0);
    EXPECT_EQ(uint32_t(lists.Bucket(1, 0).entries[0].key >> 40), 40u);
    // An empty bucket only gets its flag.
    lists.RegroupByProgramDepth(1, 5);
    // The flag is set even though there was nothing to average, so the empty bucket must not index
    // into anything on the way.
    EXPECT_EQ(lists.Bucket(1, 5).regrouped, 1u);
}

TEST(RenderItemLists, ProgramIdsAfterTheCounterWrappedStayInsideThePrePassArrays)
{
    // The program cache's 16-bit id counter wraps, so live programs carry ids far above it; the
    // arrays must cover the largest id present.
    ItemLog log;
    RenderItemLists lists;
    // Id 65535 is the largest the 16-bit field can hold, so arrays indexed by program id need
    // 65536 places for these three entries. Sizing them by the number of entries or of programs
    // would write past the end.
    lists.Add(ProgramKey(65535), MakeItem(log, 0, 100.0f), nullptr, 0, 2);
    lists.Add(ProgramKey(65535), MakeItem(log, 1, 200.0f), nullptr, 0, 2);
    lists.Add(ProgramKey(0), MakeItem(log, 2, 5.0f), nullptr, 0, 2);
    lists.RegroupByProgramDepth(2, 0);
    // Ids at both ends of the range keep separate sums: (100 + 200) / 2 = 150 for id 65535 and 5
    // for id 0.
    EXPECT_EQ(ProgramBits(lists, 2, 0), (std::vector<uint32_t> {150, 150, 5}));
}

TEST(KeySort, DistinctKeysComeOutInStdSortOrderAtEverySize)
{
    // The fixed seed gives the same keys on every run, so a failing size can be repeated.
    std::mt19937_64 random(104);
    // The sizes sit closely around 16, where the sort changes method, and go on to sizes that take
    // many partitions.
    for (size_t count : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 18u, 33u, 100u, 1000u, 5000u}) {
        std::vector<RenderItemEntry> entries(count);
        std::vector<uint64_t> keys(count);
        for (size_t i = 0; i < count; ++i) {
            keys[i] = random();
            entries[i].key = keys[i];
            // This is no real drawable, just a number derived from the key and stored as a
            // pointer. It is compared and must not be followed. If a swap moved the key without
            // the rest of the entry, the two would no longer match.
            entries[i].source = reinterpret_cast<Drawable*>(uintptr_t(keys[i] ^ 0x5555));
        }
        std::sort(keys.begin(), keys.end());
        (void)SortEntriesByKey(entries.data(), entries.size());
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(entries[i].key, keys[i]) << count << " entries, at " << i;
            // The entry moved whole.
            ASSERT_EQ(uintptr_t(entries[i].source), uintptr_t(keys[i] ^ 0x5555));
        }
    }
}

TEST(KeySort, UnsignedKeysWithManyRepeatsSortAscending)
{
    struct Case {
        std::vector<uint64_t> keys;
    };
    // The first case would come out wrong under a signed comparison, where the values with bit 63
    // set are negative and sort before 0. The other two have 40 and 25 entries, above the limit of
    // 16, so that equal keys also go through partitioning.
    const Case cases[] = {
        {{~uint64_t(0), 0, uint64_t(1) << 63, 1, (uint64_t(1) << 63) - 1, 0}},
        {std::vector<uint64_t>(40, 7)},
        {{5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0, 9}},
    };
    for (const Case& c : cases) {
        std::vector<RenderItemEntry> entries;
        for (uint64_t key : c.keys)
            entries.push_back({key, nullptr, nullptr});
        (void)SortEntriesByKey(entries.data(), entries.size());
        std::vector<uint64_t> sorted = c.keys;
        std::sort(sorted.begin(), sorted.end());
        // Only the keys are compared: the order among entries with equal keys is not part of what
        // is checked here.
        for (size_t i = 0; i < sorted.size(); ++i)
            EXPECT_EQ(entries[i].key, sorted[i]) << i;
    }
}

TEST(KeySort, SixteenEntriesTakeOnlyTheInsertionSortAndSeventeenPartitionFirst)
{
    struct Case {
        size_t count;
        uint32_t partitions;
    };
    const Case cases[] = {{16, 0}, {17, 1}, {2, 0}};
    for (const Case& c : cases) {
        std::vector<RenderItemEntry> entries(c.count);
        // The keys descend in steps of 3, for 17 entries from 51 down to 3, so the input is in
        // exactly the wrong order.
        for (size_t i = 0; i < c.count; ++i)
            entries[i].key = (c.count - i) * 3;
        // The returned counts reveal which method ran, which the sorted result could not. One
        // partition of 17 entries leaves parts small enough for the insertion sort, and the heap
        // sort is not needed.
        KeySortStats stats = SortEntriesByKey(entries.data(), entries.size());
        EXPECT_EQ(stats.partitions, c.partitions) << c.count;
        EXPECT_EQ(stats.heapSorts, 0u);
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; }));
    }
}

TEST(RenderItemLists, DrawBucketMarksEachSourceBeforeItsItemDraws)
{
    ItemLog log;
    RenderItemLists lists;
    test::NullDrawable sources[3];
    // The keys are 2, 1, 0, the reverse of the filing order, so a draw that sorted first would
    // give 2, 1, 0 and fail.
    for (int i = 0; i < 3; ++i)
        lists.Add(uint64_t(2 - i), MakeItem(log, i, 0.0f, &sources[i]), &sources[i], 4, 8);
    DrawState drawState;
    RenderView view;
    lists.DrawBucket(nullptr, drawState, view, 4, 8, ShaderEffectSet {});
    EXPECT_EQ(log.drawn, (std::vector<int> {0, 1, 2})) << "drawn in filing order, unsorted";
    // The item was given its source as well, so the log can note at draw time whether the mark was
    // already there.
    EXPECT_EQ(log.markedBeforeDraw, (std::vector<bool> {true, true, true}));
}

TEST(RenderItemLists, DrawBucketFilteredSkipsRejectedItemsAndNeverAsksAboutAlwaysVisibleOnes)
{
    ItemLog log;
    RenderItemLists lists;
    test::NullDrawable sources[4];
    // Items 0 and 2 are rejected; item 3 would be, but is always visible.
    const bool visible[4] = {false, true, false, false};
    for (int i = 0; i < 4; ++i) {
        RenderItemPtr item = MakeItem(log, i, 0.0f, &sources[i], i == 3 ? RenderItem::kAlwaysVisible : 0);
        // The centre carries the item's number, since the filter is handed the bounds and not the
        // item.
        item->occlusionBounds.centre.x = float(i);
        lists.Add(uint64_t(i), std::move(item), &sources[i], 1, 3);
    }
    std::vector<int> asked;
    DrawState drawState;
    RenderView view;
    // The filter returns true for what may be drawn. The order of the numbers it collects also
    // shows in which order the bucket is walked.
    lists.DrawBucketFiltered(nullptr, drawState, view, 1, 3, ShaderEffectSet {}, [&](const OrientedBox& bounds) {
        asked.push_back(int(bounds.centre.x));
        return visible[int(bounds.centre.x)];
    });
    // Item 3 is missing because its flag settles the matter before the filter is called.
    EXPECT_EQ(asked, (std::vector<int> {0, 1, 2}));
    EXPECT_EQ(log.drawn, (std::vector<int> {1, 3}));
    // A source is marked only if its item is drawn, so the rejected 0 and 2 stay unmarked and the
    // always visible 3 is marked.
    const uint32_t marks[4] = {0, Drawable::kDrawn, 0, Drawable::kDrawn};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sources[i].flags & Drawable::kDrawn, marks[i]) << i;
    EXPECT_EQ(lists.Bucket(3, 1).entries.size(), 4u) << "rejected entries stay filed";
}

}
}
