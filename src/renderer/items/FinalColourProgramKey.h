#pragma once

#include <cstdint>

namespace hvn {

// The configuration of the final colour pass that selects its program. Two keys are the same
// program exactly when their bloom, tone mapping, sRGB output, operator, colour correction,
// remap class and volume texture values agree: which remap table is used does not change the
// program, only whether one or two are. A plain value: any thread.
struct FinalColourProgramKey {
    uint8_t bloomEnabled = 0;
    uint8_t toneMappingEnabled = 0;
    uint8_t srgbOutput = 0;
    int32_t toneMappingOperator = 0;
    uint8_t colourCorrectionEnabled = 0;
    // Negative for none.
    int32_t colourRemapA = -1;
    int32_t colourRemapB = -1;
    uint8_t volumeTextures = 0;

    // 3 when the second remap is given, else 2 when the first is, else 1.
    [[nodiscard]] int32_t RemapClass() const;

    // seed ^= value + 0x9E3779B9 + (seed << 6) + (seed >> 2) over the seven values, in unsigned
    // 64-bit arithmetic from seed 0.
    [[nodiscard]] static uint64_t Hash(const FinalColourProgramKey& key);
    // The key's bucket in a table of bucketCount buckets (bucketCount > 0).
    [[nodiscard]] static int32_t Bucket(const FinalColourProgramKey& key, uint64_t bucketCount);

    friend bool operator==(const FinalColourProgramKey& a, const FinalColourProgramKey& b);
};

} // namespace hvn
