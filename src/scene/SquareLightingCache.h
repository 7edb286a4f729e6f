#pragma once

#include "core/HashTable.h"
#include "core/SharedPtr.h"
#include "models/render/SphericalHarmonicsLighting.h"

#include <cstdint>

namespace hvn {

class EnvironmentRecord;

// The ambient lighting computed for one map square under one environment: what a lighting task
// hands back and what the cache keeps. The environment is empty when it no longer existed when
// the task ran.
struct SquareLightingResult {
    uint8_t squareX { 0 };
    uint8_t squareZ { 0 };
    SharedPtr<EnvironmentRecord> environment;
    uint64_t key { 0 };
    SphericalHarmonicsLighting lighting;
};

// The cache key of a square's lighting: the environment's hash (when there is one), then the
// square's x and z, mixed in 64 bits.
[[nodiscard]] uint64_t SquareLightingKey(const EnvironmentRecord* environment, uint8_t squareX, uint8_t squareZ);

// Square lighting results kept by environment and square, so that a square requested again
// under an equal environment is lit at once without a new capture. Several results may share a
// key (another square or an unequal environment hashing alike): they are kept side by side and a
// lookup compares the square and the environment itself. A missing environment matches only a
// missing one.
//
// Main thread only.
class SquareLightingCache {
public:
    SquareLightingCache() = default;
    SquareLightingCache(const SquareLightingCache&) = delete;
    SquareLightingCache& operator=(const SquareLightingCache&) = delete;

    // The result for the square under `environment`, or null.
    [[nodiscard]] const SquareLightingResult* Find(const EnvironmentRecord* environment, uint8_t squareX,
                                                   uint8_t squareZ) const;
    // Keeps `result` under its key (computed here), replacing the result of the same square under
    // an equal environment; answers the kept entry.
    const SquareLightingResult& Store(SquareLightingResult result);
    // Frees every entry, releasing the environments they hold.
    void Clear() { m_table.Clear(); }

    [[nodiscard]] uint64_t Size() const { return m_table.Size(); }
    [[nodiscard]] uint64_t BucketCount() const { return m_table.BucketCount(); }

private:
    using Table = HashTable<uint64_t, SquareLightingResult>;

    [[nodiscard]] static bool Matches(const SquareLightingResult& entry, const EnvironmentRecord* environment,
                                      uint8_t squareX, uint8_t squareZ);

    Table m_table;
};

} // namespace hvn
