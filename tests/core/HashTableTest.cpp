/*
 * Exercises the hash table, its bucket growth policy and the listener set through their public
 * calls. The growth tests fix the exact prime bucket counts, and several later tests depend on
 * that sequence. The bucket tests compare the index the table computes with a plain 64-bit modulo,
 * while the content tests compare against known values or a standard map. The allocation count
 * shows whether nodes and buckets came from the heap, from a caller's pool and buffer, or from the
 * shared empty array.
 */
#include "core/HashTable.h"
#include "core/ListenerSet.h"
#include "core/TypesAlloc.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace hvn {
namespace {

TEST(RehashPolicyTest, GrowthSequenceOneElementAtATime)
{
    // After the first entry, each size is the previous bucket count plus one: 5 buckets hold 5
    // elements, and the sixth insert moves to 11. The very first insert grows too, from 1 bucket
    // to 2.
    const uint64_t expectedAt[] = {1, 3, 6, 12, 24, 48, 98, 200, 410, 824, 1742, 3740, 7518, 15174, 30728, 62234};
    const uint64_t expectedBuckets[] = {2,  5,   11,   23,   47,   97,    199,   409,
                                        823, 1741, 3739, 7517, 15173, 30727, 62233, 126271};
    HashTable<int32_t, int32_t> table;
    std::vector<uint64_t> at;
    std::vector<uint64_t> buckets;
    uint64_t lastBuckets = table.BucketCount();
    for (int32_t i = 0; i < 62234; ++i) {
        table.FindOrInsert(i);
        if (table.BucketCount() != lastBuckets) {
            at.push_back(table.Size());
            buckets.push_back(table.BucketCount());
            lastBuckets = table.BucketCount();
        }
    }
    EXPECT_EQ(at, std::vector<uint64_t>(std::begin(expectedAt), std::end(expectedAt)));
    EXPECT_EQ(buckets, std::vector<uint64_t>(std::begin(expectedBuckets), std::end(expectedBuckets)));
}

TEST(RehashPolicyTest, PrimeLookups)
{
    EXPECT_EQ(PrimeAtOrBelow(11), 11u);
    EXPECT_EQ(PrimeAtOrBelow(12), 11u);
    // 2039 is prime as well, so the expected 2029 shows that the lookup picks from a chosen set of
    // primes, not the nearest one.
    EXPECT_EQ(PrimeAtOrBelow(2049), 2029u);
    RehashPolicy policy;
    EXPECT_EQ(policy.NextBucketCount(12), 13u);
    EXPECT_EQ(policy.nextResize, 13u);
    // 4294967291 is the largest prime below 2^32. The larger request on the next line stops at it
    // too.
    EXPECT_EQ(policy.NextBucketCount(4101556400ull), 4294967291u);
    EXPECT_EQ(NextBucketPrime(5000000000ull), 4294967291u);

    RehashPolicy first;
    // The arguments are the bucket count, the current size and the number of nodes to add. An
    // empty single bucket still rehashes to 2, a second node fits in 2 buckets, and a third (2 + 1
    // > 2) moves on to 5.
    RehashPolicy::Decision d = first.NeedsRehash(1, 0, 1);
    EXPECT_TRUE(d.rehash);
    EXPECT_EQ(d.bucketCount, 2u);
    EXPECT_EQ(first.nextResize, 2u);
    EXPECT_FALSE(first.NeedsRehash(2, 1, 1).rehash);
    d = first.NeedsRehash(2, 2, 1);
    EXPECT_TRUE(d.rehash);
    EXPECT_EQ(d.bucketCount, 5u);
}

TEST(HashTableTest, PresentKeyChangesNothing)
{
    HashTable<int32_t, int> table;
    auto first = table.FindOrInsert(7);
    EXPECT_TRUE(first.inserted);
    first.iterator->value = 42;
    RehashPolicy before = table.Policy();
    auto again = table.FindOrInsert(7);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.iterator.GetNode(), first.iterator.GetNode());
    EXPECT_EQ(again.iterator->value, 42);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(table.Policy().nextResize, before.nextResize);
}

TEST(HashTableTest, SignExtendedIntKeysShareTheBucketOfAllOnes)
{
    HashTable<int32_t, int> ints;
    HashTable<uint64_t, int> wide;
    // Forty inserts bring both tables to 47 buckets, which tells the two ways of widening -1
    // apart. Sign extended, it is 2^64 - 1 and lands in bucket 24; zero extended, it would be 2^32
    // - 1 and land in bucket 41.
    for (int i = 0; i < 40; ++i) {
        ints.FindOrInsert(i);
        wide.FindOrInsert(uint64_t(i));
    }
    ASSERT_EQ(ints.BucketCount(), wide.BucketCount());
    EXPECT_EQ(ints.BucketIndex(-1), wide.BucketIndex(~uint64_t(0)));
    EXPECT_EQ(ints.BucketIndex(-1), size_t(~uint64_t(0) % ints.BucketCount()));
}

// Buckets of 32-bit hashes are found by multiplying with the count's reciprocal: every key
// must still land in key mod count, at both ends of the 32-bit range and past it.
TEST(HashTableTest, BucketIsTheKeyModuloTheCountForEveryKeyWidth)
{
    const uint64_t requested[] = {0, 2, 3, 12, 758, 1515, 65536, 1000003};
    std::mt19937_64 random(7);
    for (uint64_t n : requested) {
        HashTable<uint64_t, int> table;
        table.InitBuckets(n);
        const uint64_t count = table.BucketCount();
        // The keys around count and around the largest 32-bit multiple of count sit where the
        // remainder jumps from count - 1 to 0, so a quotient that is off by one shows up there.
        // For a count of 13 that multiple is 4294967287: it must give 0, and the key below it 12.
        std::vector<uint64_t> keys = {0,
                                      1,
                                      count - 1,
                                      count,
                                      count + 1,
                                      0x7fffffffu,
                                      0x80000000u,
                                      0xfffffffeu,
                                      0xffffffffu,
                                      uint64_t(0xffffffffu) / count * count,
                                      uint64_t(0xffffffffu) / count * count - 1,
                                      uint64_t(1) << 32,
                                      (uint64_t(1) << 32) + 1,
                                      ~uint64_t(0)};
        for (int i = 0; i < 2000; ++i)
            keys.push_back(i % 2 ? random() & 0xffffffffu : random());
        for (uint64_t key : keys)
            ASSERT_EQ(table.BucketIndex(key), size_t(key % count)) << "key " << key << " of " << count << " buckets";
    }
}

// A table grown one insert at a time (every rehash relinks by bucket) still finds every key in
// its own bucket.
TEST(HashTableTest, KeysStayInTheirModuloBucketAcrossRehashes)
{
    HashTable<int32_t, int32_t> table;
    for (int32_t key = -300; key < 5000; key += 7) {
        table.FindOrInsert(key).iterator->value = key * 3;
        ASSERT_EQ(table.BucketIndex(key), size_t(uint64_t(int64_t(key)) % table.BucketCount()));
    }
    for (int32_t key = -300; key < 5000; key += 7) {
        const int32_t* value = table.FindValue(key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(*value, key * 3);
        // Keys are 7 apart, so key + 1 was never inserted and must miss.
        EXPECT_EQ(table.FindValue(key + 1), nullptr) << key + 1;
    }
}

TEST(HashTableTest, EmptyTablesAllocateNothingAndNeverFreeTheSharedArray)
{
    // Read outside the inner scope so that the comparison also covers the table's destructor.
    uint64_t before = types_alloc::AllocationCount();
    {
        HashTable<int32_t, int> table;
        EXPECT_EQ(table.BucketCount(), 1u);
        EXPECT_EQ(table.Find(3), table.end());
        EXPECT_EQ(table.EraseKey(3), 0u);
        table.Clear();
        EXPECT_EQ(table.begin(), table.end());
    }
    EXPECT_EQ(types_alloc::AllocationCount(), before);
    EXPECT_EQ(hash_detail::SharedEmptyBuckets()[0], nullptr);
    EXPECT_EQ(hash_detail::SharedEmptyBuckets()[1], hash_detail::kBucketSentinel);
}

TEST(HashTableTest, EraseKeyRemovesEveryNodeOfTheKey)
{
    HashTable<uint64_t, int> multi;
    // 9 and 14 both leave 4 when divided by 5, so in a five-bucket table they share a chain, which
    // must survive the erasing of key 5.
    multi.InsertMulti(5)->value = 1;
    multi.InsertMulti(9)->value = 2;
    multi.InsertMulti(5)->value = 3;
    multi.InsertMulti(5)->value = 4;
    multi.InsertMulti(14)->value = 5;
    EXPECT_EQ(multi.EraseKey(99), 0u);
    EXPECT_EQ(multi.EraseKey(5), 3u);
    EXPECT_EQ(multi.Size(), 2u);
    EXPECT_EQ(multi.Find(5), multi.end());
    EXPECT_EQ(multi.Find(9)->value, 2);
    EXPECT_EQ(multi.Find(14)->value, 5);
}

TEST(HashTableTest, RandomisedAgainstUnorderedMapWithStringKeys)
{
    std::mt19937 random(99);
    StringMap table;
    std::unordered_map<std::string, std::string> reference;
    for (int step = 0; step < 20000; ++step) {
        std::string key = "k" + std::to_string(random() % 3000);
        switch (random() % 3) {
        case 0:
        case 1: {
            auto result = table.FindOrInsert(String(key.c_str()));
            bool inserted = reference.emplace(key, "v" + key).second;
            EXPECT_EQ(result.inserted, inserted);
            // The value is written only for a new node, because emplace also leaves an existing
            // entry's value alone.
            if (inserted)
                result.iterator->value = String(("v" + key).c_str());
            break;
        }
        default:
            EXPECT_EQ(table.EraseKey(String(key.c_str())), reference.erase(key));
            break;
        }
    }
    EXPECT_EQ(table.Size(), reference.size());
    // Counted apart from Size, so a chain that drops or repeats nodes is noticed even when the
    // stored size is right.
    size_t visited = 0;
    for (auto& node : table) {
        auto found = reference.find(std::string(node.key.CStr()));
        ASSERT_NE(found, reference.end());
        EXPECT_EQ(std::string(node.value.CStr()), found->second);
        ++visited;
    }
    EXPECT_EQ(visited, reference.size());
    EXPECT_LE(table.Size(), table.BucketCount());  // load factor 1.0
    table.FreeNodes();
    EXPECT_EQ(table.begin(), table.end());
}

TEST(HashTableTest, PooledTableUsesItsBufferUntilItOverflows)
{
    // 16 nodes of pool and an 11-bucket buffer; past them nodes and buckets come from the heap.
    using Table = HashTable<uint64_t, uint64_t>;
    alignas(8) unsigned char area[16 * sizeof(Table::Node)];
    // Eleven buckets plus one entry for the sentinel that ends a bucket array, as in the shared
    // empty one.
    void* bucketBuffer[12];
    NodePool pool;
    pool.Init(area, sizeof(area), sizeof(Table::Node), 8, NodePool::Overflow::Heap);
    {
        // The inner scope makes the table's destructor return its nodes while the pool and both
        // buffers still exist.
        Table table;
        table.SetNodePool(&pool);
        table.SetBucketBuffer(bucketBuffer, 11);
        table.InitBuckets(PrimeAtOrBelow(11));
        EXPECT_EQ(table.BucketCount(), 11u);
        uint64_t before = types_alloc::AllocationCount();
        for (uint64_t k = 0; k < 11; ++k)
            table.FindOrInsert(k * 7).iterator->value = k;
        EXPECT_EQ(types_alloc::AllocationCount(), before);  // nodes from the pool, buckets in the buffer
        // The 12th key exceeds the 11 buckets and the 17th exceeds the 16 pool nodes, so this loop
        // passes both limits and live nodes end up in both places.
        for (uint64_t k = 11; k < 40; ++k)
            table.FindOrInsert(k * 7).iterator->value = k;
        EXPECT_GT(table.BucketCount(), 11u);
        EXPECT_GT(types_alloc::AllocationCount(), before);
        for (uint64_t k = 11; k < 40; ++k)
            EXPECT_EQ(table.Find(k * 7)->value, k);
        for (uint64_t k = 0; k < 40; k += 2)
            EXPECT_EQ(table.EraseKey(k * 7), 1u);
        EXPECT_EQ(table.Size(), 20u);
    }
    // The pool took back its own nodes; LeakSanitizer checks that the heap ones were freed.
    void* reused = pool.Allocate();
    EXPECT_TRUE(pool.Contains(reused));
}

TEST(ListenerSetTest, StopsAtTheFirstListenerThatConsumes)
{
    ListenerSet set;
    int a = 0, b = 0, c = 0;
    set.Add(&a);
    set.Add(&b);
    set.Add(&c);
    set.Add(&a);
    EXPECT_EQ(set.Size(), 3u);
    int calls = 0;
    EXPECT_TRUE(set.DispatchUntilTrue([&](const void* listener) {
        ++calls;
        return listener == &b;
    }));
    // The order of listeners is left open: b may come first, second or last, so one to three calls
    // are all valid.
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 3);
    set.Remove(&b);
    calls = 0;
    EXPECT_FALSE(set.DispatchUntilTrue([&](const void* listener) {
        ++calls;
        return listener == &b;
    }));
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace hvn
