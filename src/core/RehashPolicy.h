#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// When a chained hash table grows: the table's element count is kept at or under
// max load x bucket count, and a growing table jumps to the first prime of a fixed table that is
// at least growth x its bucket count. The next resize threshold is cached so the common insert
// costs one comparison. Plain data; owned by its table.
struct RehashPolicy {
    struct Decision {
        bool rehash;
        uint32_t bucketCount;
    };

    float maxLoadFactor = 1.0f;
    float growthFactor = 2.0f;
    uint32_t nextResize = 0;

    // Whether inserting `inserting` elements into a table of bucketCount buckets holding
    // elementCount elements needs a rehash, and to how many buckets. A table on the shared empty
    // bucket array (bucket count 1) always grows.
    [[nodiscard]] Decision NeedsRehash(uint64_t bucketCount, uint64_t elementCount, uint32_t inserting);
    [[nodiscard]] Decision GetRehashRequired(uint64_t bucketCount, uint64_t elementCount, uint32_t inserting)
    {
        return NeedsRehash(bucketCount, elementCount, inserting);
    }
    // The first table prime not below n; sets the next resize threshold for it.
    uint32_t NextBucketCount(uint64_t n);
    uint32_t GetBucketCount(uint64_t n) { return NextBucketCount(n); }
};

// The first table prime not below n (the last prime for n above all of them).
[[nodiscard]] uint32_t NextBucketPrime(uint64_t n);
// The largest table prime not above n; n is at least 2.
[[nodiscard]] uint32_t PrimeAtOrBelow(uint64_t n);

// The 256 searched primes followed by a repeat of the last one.
extern const uint32_t kHashPrimes[257];

} // namespace hvn
