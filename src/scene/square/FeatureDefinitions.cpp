/*
 * Supplies square feature records with their parameters and moves them to the place a zone map
 * gives them. The three entry points share no state: a lookup that returns a borrowed definition
 * or null, a copy of one definition into one record, and an in-place pass over a record list.
 * Coordinates are split into a zone of 8 tiles and a tile of 512 units, and the remap rebuilds x
 * and z from those parts.
 */
#include "scene/square/FeatureDefinitions.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TypedDefinitionManager.h"
#include "scene/ZoneSourceMap.h"
#include "scene/square/SquareFeatureRecords.h"

#include <bit>
#include <cmath>

namespace hvn {

namespace {

constexpr int32_t kFeatureZoneTiles = 8;
constexpr float kFeatureTileUnits = 512.0f;

// Keeps the float's bits instead of converting its value: 1.0f becomes 0x3F800000, not 1.
int32_t FloatWord(float value)
{
    return std::bit_cast<int32_t>(value);
}

// A tile within its zone turned by a quarter-turn count.
void RotateZoneTile(int32_t rotation, int32_t& lx, int32_t& lz)
{
    // Both inputs are copied first because a case overwrites lx before it works out lz. With
    // rotation 1, tile (2, 0) becomes (0, 5).
    const int32_t x = lx;
    const int32_t z = lz;
    switch (rotation & 3) {
    case 1:
        lx = z;
        lz = 7 - x;
        break;
    case 2:
        lx = 7 - x;
        lz = 7 - z;
        break;
    case 3:
        lx = 7 - z;
        lz = x;
        break;
    default: break;
    }
}

// Floor keeps negative coordinates out of tile 0: -1 gives tile -1, where a plain integer cast
// would give 0.
int32_t TileOf(float coordinate)
{
    return int32_t(std::floor(coordinate / kFeatureTileUnits));
}

} // namespace

const Type76Definition* ConfigFeatureDefinitions::Find(int32_t id)
{
    if (m_registry == nullptr || !m_registry->IsReady() || id < 0)
        return nullptr;
    // The cast gives null both for an absent manager and for one of another definition type, so
    // one test covers both.
    const auto* manager = dynamic_cast<const TypedDefinitionManager<Type76Definition>*>(m_registry->Manager(kFeatureType));
    if (manager == nullptr)
        return nullptr;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<Type76Definition>* found = manager->Get(id, &status);
    if (status != ArchiveStatus::Ready || found == nullptr || !*found)
        return nullptr;
    return found->Get();
}

void ApplyFeatureDefinition(SquareFeatureRecord& record, const Type76Definition& definition)
{
    // Words 22..37.
    record.parameters = {int32_t(definition.value12),     definition.number8,
                         definition.number16,             FloatWord(definition.factor5),
                         FloatWord(definition.factor18),  FloatWord(definition.factor19),
                         FloatWord(definition.factor20),  definition.number11,
                         definition.number13,             definition.number17,
                         definition.number14,             int32_t(definition.value15),
                         definition.numbers7[0],          definition.numbers7[1],
                         definition.value6,               definition.offset28};
    // Words 38..47.
    record.settings = {definition.number1, definition.number29, FloatWord(definition.factor2),
                       definition.number3, definition.number30, FloatWord(definition.factor4),
                       definition.number21, definition.number9, FloatWord(definition.factor10),
                       definition.number22};
    // Words 48..54.
    record.weight = definition.factor23;
    // The order of these initialisers is the word order within the record, so swapping two of them
    // changes the meaning of both words.
    record.extra = {FloatWord(definition.factor24),    FloatWord(definition.factor25),
                    FloatWord(definition.factors26[0]), FloatWord(definition.factors26[1]),
                    FloatWord(definition.factors26[2]), definition.number27};
}

void RemapFeatureRecords(std::vector<SquareFeatureRecord>& records, size_t first, const ZoneSourceMap& map)
{
    for (int32_t level = 0; level < ZoneSourceMap::kLevels; ++level) {
        for (int32_t row = 1; row <= 8; ++row) {
            for (int32_t column = 1; column <= 8; ++column) {
                // Row and column count from 1 to 8, which is why the target position below
                // subtracts 1 from each.
                const ZoneSourceMap::ZoneSource& cell = map.At(level, row, column);
                if (cell.level < 0)
                    continue;
                const int32_t sourceTileX = (cell.zoneX & 7) * kFeatureZoneTiles;
                const int32_t sourceTileZ = (cell.zoneZ & 7) * kFeatureZoneTiles;
                for (size_t i = first; i < records.size(); ++i) {
                    SquareFeatureRecord& record = records[i];
                    const int32_t tileX = TileOf(record.x);
                    const int32_t tileZ = TileOf(record.z);
                    if (tileX < sourceTileX || tileX > sourceTileX + 7 || tileZ < sourceTileZ || tileZ > sourceTileZ + 7)
                        continue;
                    // Source zones start at multiples of 8, so the low three bits are the tile's
                    // offset within its zone.
                    int32_t lx = tileX & 7;
                    int32_t lz = tileZ & 7;
                    RotateZoneTile(cell.rotation, lx, lz);
                    // For row 2, column 3, source zone (1, 0) and rotation 1, a record on tile
                    // (10, 3) has offset (2, 3), turned to (3, 5). It lands on tile (11, 21), so x
                    // is 5888 and z is 11008.
                    record.x = float(((row - 1) * kFeatureZoneTiles + lx) * 512 + 256);
                    record.z = float(((column - 1) * kFeatureZoneTiles + lz) * 512 + 256);
                }
            }
        }
    }
}

} // namespace hvn
