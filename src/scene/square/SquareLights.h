#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class SquareFileSource;
struct PointLightRecord;
class ZoneSourceMap;

// The table of 2,048 noise values the light waveforms sample: eight smooth periods of
// 0.5 * (t - fade(t) + 0.91744), fade(t) = 6t^5 - 15t^4 + 10t^3. Built once, never freed.
class LightNoiseTable {
public:
    static constexpr size_t kSize = 2048;
    [[nodiscard]] static const double* Get();
};

// The ground height where a light stands: level, world units x and z.
class GroundHeightLookup {
public:
    virtual ~GroundHeightLookup() = default;
    // The height written by the ground query (0 or -1 when it has no answer).
    [[nodiscard]] virtual int32_t Height(int32_t level, int32_t x, int32_t z) const = 0;
};

using LightRecordList = std::vector<SharedPtr<PointLightRecord>>;

// One build attempt of a square's light list; made fresh for every attempt.
struct SquareLightsContext {
    int32_t squareX { 0 };
    int32_t squareZ { 0 };
    const ZoneSourceMap* zones { nullptr };
    LightRecordList output;
    std::vector<LightRecordList> sources;
};

// The point lights of one map square from its light file, or zone by zone from the files of its
// source squares, lifted onto the ground. Main thread only.
class SquareLights {
public:
    // A light record from the pool of 1,024 (the heap beyond) with its defaults.
    [[nodiscard]] static SharedPtr<PointLightRecord> NewRecord();
    // Decodes a light file into `list` (emptied first). A file cut short adds nothing and answers false; lights wider than 10 tiles and duplicates are dropped.
    [[nodiscard]] static bool DecodeBytes(LightRecordList& list, const uint8_t* bytes, size_t size);
    // Ready after decoding the square's light file; Pending; NotFound (the list emptied).
    [[nodiscard]] static ArchiveStatus DecodeFile(LightRecordList& list, SquareFileSource& files, int32_t squareX,
                                                  int32_t squareZ);
    // True when the output list holds the square's finished lights; false to try again later.
    [[nodiscard]] static bool Build(SquareLightsContext& context, SquareFileSource& files,
                                    const GroundHeightLookup& ground);
};

} // namespace hvn
