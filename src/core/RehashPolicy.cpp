/*
 * Picks prime bucket counts for hash tables and decides when a table must grow. NeedsRehash
 * answers from the cached nextResize while the count fits; past it, the load and growth factors
 * give a wanted size that a binary search turns into a prime. Nothing here touches buckets: the
 * caller acts on the returned count.
 */
#include "core/RehashPolicy.h"

#include <algorithm>
#include <cmath>

namespace hvn {

// From entry 60 on, each prime is 4.7 % to 8.2 % above the one before, so a table grown by
// doubling lands near twice its size while small tables grow in fine steps.
const uint32_t kHashPrimes[257] = {
    2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 103, 109,
    113, 127, 137, 139, 149, 157, 167, 179, 193, 199, 211, 227, 241, 257, 277, 293, 313, 337, 359, 383, 409,
    439, 467, 503, 541, 577, 619, 661, 709, 761, 823, 887, 953, 1031, 1109, 1193, 1289, 1381, 1493, 1613, 1741,
    1879, 2029, 2179, 2357, 2549, 2753, 2971, 3209, 3469, 3739, 4027, 4349, 4703, 5087, 5503, 5953, 6427, 6949,
    7517, 8123, 8783, 9497, 10273, 11113, 12011, 12983, 14033, 15173, 16411, 17749, 19183, 20753, 22447, 24281,
    26267, 28411, 30727, 33223, 35933, 38873, 42043, 45481, 49201, 53201, 57557, 62233, 67307, 72817, 78779,
    85229, 92203, 99733, 107897, 116731, 126271, 136607, 147793, 159871, 172933, 187091, 202409, 218971,
    236897, 256279, 277261, 299951, 324503, 351061, 379787, 410857, 444487, 480881, 520241, 562841, 608903,
    658753, 712697, 771049, 834181, 902483, 976369, 1056323, 1142821, 1236397, 1337629, 1447153, 1565659,
    1693859, 1832561, 1982627, 2144977, 2320627, 2510653, 2716249, 2938679, 3179303, 3439651, 3721303,
    4026031, 4355707, 4712381, 5098259, 5515729, 5967347, 6456007, 6984629, 7556579, 8175383, 8844859,
    9569143, 10352717, 11200489, 12117689, 13109983, 14183539, 15345007, 16601593, 17961079, 19431899,
    21023161, 22744717, 24607243, 26622317, 28802401, 31160981, 33712729, 36473443, 39460231, 42691603,
    46187573, 49969847, 54061849, 58488943, 63278561, 68460391, 74066549, 80131819, 86693767, 93793069,
    101473717, 109783337, 118773397, 128499677, 139022417, 150406843, 162723577, 176048909, 190465427,
    206062531, 222936881, 241193053, 260944219, 282312799, 305431229, 330442829, 357502601, 386778277,
    418451333, 452718089, 489790921, 529899637, 573292817, 620239453, 671030513, 725980837, 785430967,
    849749479, 919334987, 994618837, 1076067617, 1164186217, 1259520799, 1362662261, 1474249943, 1594975441,
    1725587117, 1866894511, 2019773507, 2185171673u, 2364114217u, 2557710269u, 2767159799u, 2993761039u,
    3238918481u, 3504151727u, 3791104843u, 4101556399u, 4294967291u, 4294967291u,
};

namespace {

// The cap comes before the conversion, since converting an out-of-range double is undefined. Prime
// 4294967291 as a float is 4294967296, which at load 1 is cut to 4294967295.
uint32_t CeilToU32(double value)
{
    return uint32_t(std::min(std::ceil(value), 4294967295.0));
}

} // namespace

uint32_t NextBucketPrime(uint64_t n)
{
    // The search stops before the repeated last entry, and comparing as 64-bit lets n exceed 32
    // bits. 14 gives 17, and 17 gives itself.
    const uint32_t* last = kHashPrimes + 256;
    const uint32_t* found = std::lower_bound(kHashPrimes, last, n, [](uint32_t p, uint64_t v) { return p < v; });
    return found == last ? kHashPrimes[255] : *found;
}

uint32_t PrimeAtOrBelow(uint64_t n)
{
    const uint32_t* last = kHashPrimes + 256;
    // The entry before the first larger prime is the answer: for 16 that is 13, just before 17.
    const uint32_t* above = std::upper_bound(kHashPrimes, last, n, [](uint64_t v, uint32_t p) { return v < p; });
    return above == kHashPrimes ? kHashPrimes[0] : above[-1];
}

RehashPolicy::Decision RehashPolicy::NeedsRehash(uint64_t bucketCount, uint64_t elementCount, uint32_t inserting)
{
    uint32_t needed = uint32_t(elementCount) + inserting;
    if (needed <= nextResize)
        return {false, 0};
    uint32_t buckets = uint32_t(bucketCount);
    float current = buckets == 1 ? 0.0f : float(buckets);
    float wanted = float(needed) / maxLoadFactor;
    if (wanted > current) {
        // With load 1 and growth 2, a 14th element in 13 buckets wants max(26, 14) = 26, giving
        // prime 29 and a threshold of 29.
        wanted = std::max(current * growthFactor, wanted);
        uint32_t prime = NextBucketPrime(uint64_t(double(wanted)));
        nextResize = CeilToU32(double(float(prime) * maxLoadFactor));
        return {true, prime};
    }
    // The cached threshold was too low for this bucket count, as its initial 0 is; renewing it
    // puts later inserts back on the early return.
    nextResize = CeilToU32(double(current * maxLoadFactor));
    return {false, 0};
}

uint32_t RehashPolicy::NextBucketCount(uint64_t n)
{
    // The threshold set next belongs to the returned prime, so the table has to adopt that count.
    uint32_t prime = NextBucketPrime(n);
    nextResize = CeilToU32(double(float(prime) * maxLoadFactor));
    return prime;
}

} // namespace hvn
