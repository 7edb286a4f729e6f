#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class SquareFileSource;

// One placed feature of a map square (55 four-byte words): position, extent, orientation, the
// rotation of its horizontal direction, and the parameters its definition fills in later.
struct SquareFeatureRecord {
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    int32_t extentX { 0 };
    int32_t extentZ { 0 };
    std::array<float, 4> orientation { 0.0f, 0.0f, 0.0f, 1.0f };
    std::array<float, 9> directionRotation {};
    int32_t value { 0 };
    float directionX { 0.0f };
    float directionZ { 0.0f };
    int32_t lifetime { 0 };
    std::array<int32_t, 16> parameters {};
    std::array<int32_t, 10> settings { -1, -1, 0, -1, -1, 0, 0, -1, 0, -1 };
    float weight { 1.0f };
    std::array<int32_t, 6> extra {};
};
static_assert(sizeof(SquareFeatureRecord) == 55 * 4);

// The feature records of a square's feature file, appended to `records` and their definition
// ids to `ids`. Main thread only.
class SquareFeatureRecords {
public:
    static constexpr int32_t kReadLifetime = 150;

    // False while the file is pending (nothing changed); true when read or absent. A file cut
    // short adds nothing (reported once).
    [[nodiscard]] static bool Read(std::vector<SquareFeatureRecord>& records, std::vector<uint16_t>& ids,
                                   SquareFileSource& files, int32_t squareX, int32_t squareZ,
                                   const std::array<float, 3>& reference);
    // Decodes the file's bytes; false (nothing appended) when they end early.
    [[nodiscard]] static bool Decode(std::vector<SquareFeatureRecord>& records, std::vector<uint16_t>& ids,
                                     const uint8_t* bytes, size_t size, const std::array<float, 3>& reference);
};

} // namespace hvn
