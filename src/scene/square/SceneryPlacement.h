#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hvn {

class PacketBuffer;
class SceneryDefinition;
class SquareFileSource;
class TileFlagLookup;
class ZoneSourceMap;

// A placed object's free transform: rotation quaternion (x, y, z, w), offset and scale.
struct SceneryTransform {
    std::array<float, 4> rotation { 0.0f, 0.0f, 0.0f, 1.0f };
    std::array<float, 3> offset { 0.0f, 0.0f, 0.0f };
    std::array<float, 3> scale { 1.0f, 1.0f, 1.0f };
};

// The object definitions the placements bind to.
class SceneryDefinitionLookup {
public:
    virtual ~SceneryDefinitionLookup() = default;
    // Ready with the definition; Pending while it loads; NotFound for an id without one.
    [[nodiscard]] virtual ArchiveStatus Find(int32_t id, SharedPtr<SceneryDefinition>& out) = 0;
};

class SceneryPlacement;
using SceneryList = std::vector<SharedPtr<SceneryPlacement>>;

// One build attempt of a square's scenery list; made fresh for every attempt.
struct SceneryBuildContext {
    int32_t squareX { 0 };
    int32_t squareZ { 0 };
    const ZoneSourceMap* zones { nullptr };
    uint8_t built { 0 };
    std::vector<SceneryList> sources;
    uint8_t sourcesLoaded { 0 };
    // The first wall decoded at each tile, by WallKey.
    std::unordered_map<uint32_t, SharedPtr<SceneryPlacement>> walls;
    SceneryList decorations;
};

// One placed object of a map square: walls, wall decorations and other fixed objects. Records
// come from a pool of 98,304 (the heap beyond). Main thread only, apart from the pool.
class SceneryPlacement {
public:
    static constexpr uint8_t kSecondCorner = 23;
    static constexpr uint8_t kSecondDecoration = 24;

    [[nodiscard]] static SharedPtr<SceneryPlacement> Create(int32_t level, int32_t tileX, int32_t tileZ,
                                                            int32_t definitionId, const SceneryTransform& transform,
                                                            bool cornerFlag, bool useAlternateSurface,
                                                            bool pairedDecoration);

    // The wall map's key of a tile (level 0..3).
    [[nodiscard]] static uint32_t WallKey(int32_t level, int32_t tileX, int32_t tileZ)
    {
        return uint32_t(level) * 163840000u + uint32_t(tileX) * 12800u + uint32_t(tileZ);
    }
    [[nodiscard]] static bool IsWallShape(uint8_t shape)
    {
        return shape <= 3 || shape == 9 || shape == kSecondCorner;
    }

    // Decodes one placement file into `list` (walls and decorations into the context). A file
    // cut short, a level outside 0..3 or an id past int32 adds nothing and answers false.
    [[nodiscard]] static bool DecodeBytes(SceneryBuildContext& context, SceneryList& list, const uint8_t* bytes,
                                          size_t size, int32_t fileIndex);
    // The records of one file appended to `list`; false at the first fault (the caller takes
    // back what was appended).
    [[nodiscard]] static bool DecodeInto(PacketBuffer& in, SceneryList& list, int32_t fileIndex);
    // Fetches and decodes one placement file; nothing when it is not Ready. A malformed file is
    // reported once per group and file.
    static void DecodeFile(SceneryBuildContext& context, SceneryList& list, SquareFileSource& files, uint32_t group,
                           uint32_t file, int32_t fileIndex);
    // Both placement files of one square into `list`; Pending while they are not available.
    [[nodiscard]] static ArchiveStatus LoadSquare(SceneryBuildContext& context, SceneryList& list,
                                                  SquareFileSource& files, int32_t squareX, int32_t squareZ);
    // The square's finished list into `out` (emptied by the caller): true when done, false to
    // try again on a later frame with a fresh context (`out` unchanged).
    [[nodiscard]] static bool Build(SceneryBuildContext& context, SceneryList& out, SquareFileSource& files,
                                    SceneryDefinitionLookup& definitions, const TileFlagLookup& tiles);

    int32_t definitionId { -1 };
    int8_t level { 0 };
    uint8_t tileX { 0 };
    uint8_t tileZ { 0 };
    uint8_t shape { 0 };
    uint8_t rotation { 0 };
    SceneryTransform transform;
    uint8_t cornerFlag { 0 };
    uint8_t useAlternateSurface { 0 };
    uint8_t footprintLevel { 0 };
    int16_t decorationOffset { 0 };
    uint8_t pairedDecoration { 0 };
    uint8_t state { 6 };
    SharedPtr<SceneryDefinition> definition;
};

} // namespace hvn
