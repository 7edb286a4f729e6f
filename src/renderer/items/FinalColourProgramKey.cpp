/*
 * Reduces a final colour configuration to what tells its programs apart, for use as a hash table
 * key. Hashing and equality both go through the remap class instead of the remap indices, and they
 * must keep reading the same fields, or equal keys could land in different buckets.
 */
#include "renderer/items/FinalColourProgramKey.h"

namespace hvn {

namespace {

void Combine(uint64_t& seed, uint64_t value)
{
    // Mixing in the old seed makes the order of calls matter, and even a zero value changes it:
    // from seed 0 it gives 0x9E3779B9.
    seed ^= value + 0x9E3779B9u + (seed << 6) + (seed >> 2);
}

} // namespace

int32_t FinalColourProgramKey::RemapClass() const
{
    // Index 0 counts as given.
    if (colourRemapB >= 0)
        return 3;
    return colourRemapA >= 0 ? 2 : 1;
}

uint64_t FinalColourProgramKey::Hash(const FinalColourProgramKey& key)
{
    uint64_t seed = 0;
    Combine(seed, key.bloomEnabled);
    Combine(seed, key.toneMappingEnabled);
    Combine(seed, key.srgbOutput);
    // Sign-extended, so a negative operator hashes as its 64-bit two's complement.
    Combine(seed, uint64_t(int64_t(key.toneMappingOperator)));
    Combine(seed, key.colourCorrectionEnabled);
    Combine(seed, uint64_t(key.RemapClass()));
    Combine(seed, key.volumeTextures);
    return seed;
}

int32_t FinalColourProgramKey::Bucket(const FinalColourProgramKey& key, uint64_t bucketCount)
{
    return int32_t(Hash(key) % bucketCount);
}

bool operator==(const FinalColourProgramKey& a, const FinalColourProgramKey& b)
{
    return a.bloomEnabled == b.bloomEnabled && a.toneMappingEnabled == b.toneMappingEnabled
           && a.srgbOutput == b.srgbOutput && a.toneMappingOperator == b.toneMappingOperator
           && a.colourCorrectionEnabled == b.colourCorrectionEnabled && a.RemapClass() == b.RemapClass()
           && a.volumeTextures == b.volumeTextures;
}

} // namespace hvn
