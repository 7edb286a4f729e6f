/*
 * Decodes the scenery placement files of a square and turns them into its final list of
 * placements. Build drives it and is called again until it returns true: it loads the source
 * squares, resolves the definitions, gives decorations the offset of the wall on their tile, finds
 * footprint levels and then writes the output. A square with a zone map is put together from
 * rotated 8x8 zones of other squares; without one its own records are used directly. The context
 * carries the progress between calls, along with the walls and decorations gathered while
 * decoding.
 */
#include "scene/square/SceneryPlacement.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"
#include "definitions/SceneryDefinition.h"
#include "scene/MapSquare.h"
#include "scene/ZoneSourceMap.h"
#include "scene/square/SquareFiles.h"

#include <limits>
#include <unordered_set>

namespace hvn {

namespace {

struct SceneryPlacementPoolTag { };

// A delta of this value is added and continued by the next one, which lets ids jump further than a
// single value can express.
constexpr uint16_t kDeltaContinues = 32767;

// The definitions that stand in for ids without one, so that such a record is complete.
const SharedPtr<SceneryDefinition>& AbsentDefinition()
{
    static const SharedPtr<SceneryDefinition> absent = MakeHeapShared<SceneryDefinition>(nullptr, -1);
    return absent;
}

void ReportMalformedOnce(uint32_t group, uint32_t file)
{
    // The set lasts as long as the program, so a square that is loaded again does not repeat the
    // report. The key keeps group and file apart as long as the file number is below 256.
    static std::unordered_set<uint64_t> reported;
    if (reported.insert(uint64_t(group) << 8 | file).second)
        Report(nullptr, __FILE__, __LINE__, "scenery placement file %u of group %u is malformed; it adds nothing",
               file, group);
}

// Reads a flag byte, then only the parts whose bits are set, in this fixed order; a part without
// its bit keeps the default of SceneryTransform.
SceneryTransform ReadTransform(PacketBuffer& in)
{
    SceneryTransform t;
    const uint8_t flags = in.ReadU8();
    if ((flags & 0x01) != 0) {
        const int16_t a = in.ReadS16();
        const int16_t b = in.ReadS16();
        const int16_t c = in.ReadS16();
        const int16_t d = in.ReadS16();
        // Signed fractions of 32768, so 16384 is 0.5; the first and third components change sign.
        t.rotation = { -float(a) / 32768.0f, float(b) / 32768.0f, -float(c) / 32768.0f, float(d) / 32768.0f };
    }
    if ((flags & 0x02) != 0)
        t.offset[0] = float(in.ReadS16());
    if ((flags & 0x04) != 0)
        t.offset[1] = -float(in.ReadS16());
    if ((flags & 0x08) != 0)
        t.offset[2] = float(in.ReadS16());
    if ((flags & 0x10) != 0) {
        // 128 stands for a scale of 1, so 192 gives 1.5. One shared scale rules out the per-axis
        // values: with 0x10 set their bits are ignored and nothing is read for them.
        const float s = float(in.ReadS16()) / 128.0f;
        t.scale = { s, s, s };
    } else {
        if ((flags & 0x20) != 0)
            t.scale[0] = float(in.ReadS16()) / 128.0f;
        if ((flags & 0x40) != 0)
            t.scale[1] = float(in.ReadS16()) / 128.0f;
        if ((flags & 0x80) != 0)
            t.scale[2] = float(in.ReadS16()) / 128.0f;
    }
    return t;
}

// Gives each zone a record of its own, since one source record may be placed in several zones with
// a different tile, level and rotation each time. Empty when Create gives no record.
SharedPtr<SceneryPlacement> CopyRecord(const SceneryPlacement& from)
{
    SharedPtr<SceneryPlacement> copy =
        SceneryPlacement::Create(from.level, from.tileX, from.tileZ, from.definitionId, from.transform,
                                 from.cornerFlag != 0, from.useAlternateSurface != 0, from.pairedDecoration != 0);
    if (copy) {
        copy->shape = from.shape;
        copy->rotation = from.rotation;
        copy->footprintLevel = from.footprintLevel;
        copy->decorationOffset = from.decorationOffset;
        copy->definition = from.definition;
    }
    return copy;
}

} // namespace

// Sets only what the arguments carry; shape, rotation, definition, footprint level and decoration
// offset are left to the caller. Level and tiles are narrowed to bytes, which holds the 0..3 and
// 0..63 that the decoder passes. Returns empty when no record can be made.
SharedPtr<SceneryPlacement> SceneryPlacement::Create(int32_t level, int32_t tileX, int32_t tileZ, int32_t definitionId,
                                                     const SceneryTransform& transform, bool cornerFlag,
                                                     bool useAlternateSurface, bool pairedDecoration)
{
    SharedPtr<SceneryPlacement> record =
        MakePooledShared<SceneryPlacement, PoolCapacity::kSceneryPlacement, SceneryPlacementPoolTag>();
    if (!record)
        return record;
    record->definitionId = definitionId;
    record->level = int8_t(level);
    record->tileX = uint8_t(tileX);
    record->tileZ = uint8_t(tileZ);
    record->transform = transform;
    record->cornerFlag = cornerFlag ? 1 : 0;
    record->useAlternateSurface = useAlternateSurface ? 1 : 0;
    record->pairedDecoration = pairedDecoration ? 1 : 0;
    return record;
}

// Either the whole file is added or nothing: on failure the list returns to its former length and
// the context's walls and decorations are untouched.
bool SceneryPlacement::DecodeBytes(SceneryBuildContext& context, SceneryList& list, const uint8_t* bytes, size_t size,
                                   int32_t fileIndex)
{
    PacketBuffer in = PacketBuffer::View(bytes, size);
    // Records go straight into the list; a file that turns out malformed is taken back out.
    const size_t first = list.size();
    const bool ok = DecodeInto(in, list, fileIndex);
    if (!ok) {
        list.resize(first);
        return false;
    }
    // Only a whole file counts: walls and decorations are entered once it decoded cleanly. The
    // second piece the decoder put right after a shape-2 or shape-8 record is neither; a shape 23
    // or 24 that the file itself names is an object of its own, and shape 23 is a wall.
    for (size_t i = first; i < list.size(); ++i) {
        const SharedPtr<SceneryPlacement>& record = list[i];
        if (IsWallShape(record->shape)) {
            SharedPtr<SceneryPlacement>& wall = context.walls[WallKey(record->level, record->tileX, record->tileZ)];
            // The first wall on a tile stays; later ones on the same level and tile do not replace
            // it.
            if (!wall)
                wall = record;
        }
        if (record->shape == 5 || record->shape == 6 || record->pairedDecoration != 0)
            context.decorations.push_back(record);
        if (record->shape == 2 || record->shape == 8)
            ++i;
    }
    return true;
}

// Two nested runs of deltas: the outer one steps through definition ids, the inner one through the
// placements of that id, and a 0 ends either. Returns false on a read error, an id or level out of
// range, or a record that cannot be made; what was decoded up to then stays in `decoded` for the
// caller to remove.
bool SceneryPlacement::DecodeInto(PacketBuffer& in, SceneryList& decoded, int32_t fileIndex)
{
    // Starts at -1 because a delta of 0 means the end: a first delta of 1 gives id 0.
    int64_t id = -1;
    for (;;) {
        int64_t delta = 0;
        uint16_t value = in.ReadSmart();
        // The values 32767, 32767 and 5 make a delta of 65539. The limit is also checked inside
        // the loop, so a long run of continuations stops as soon as the id would leave the int32
        // range.
        while (value == kDeltaContinues && !in.HasError()) {
            delta += value;
            if (id + delta > std::numeric_limits<int32_t>::max())
                return false;
            value = in.ReadSmart();
        }
        delta += value;
        if (in.HasError())
            return false;
        if (delta == 0)
            break;
        id += delta;
        if (id > std::numeric_limits<int32_t>::max())
            return false;
        // Positions start over for each id.
        uint32_t packed = 0;
        for (;;) {
            const uint16_t d = in.ReadSmart();
            if (in.HasError())
                return false;
            if (d == 0)
                break;
            // Stored one too high, as 0 is the end mark; a 1 therefore puts another placement on
            // the same tile. The sum holds z in bits 0-5, x in bits 6-11 and the level above: 4423
            // is level 1, x 5, z 7.
            packed += uint32_t(d) - 1;
            const uint32_t level = packed >> 12;
            if (level > 3)
                return false;
            const uint8_t attributes = in.ReadU8();
            SceneryTransform transform;
            if ((attributes & 0x80) != 0)
                transform = ReadTransform(in);
            if (in.HasError())
                return false;
            // Bits 0-1 are the rotation, bits 2-6 the shape and bit 7 announces a transform: 41 is
            // shape 10 with rotation 1.
            const uint8_t shape = uint8_t((attributes >> 2) & 31);
            const uint8_t rotation = uint8_t(attributes & 3);
            const int32_t tileX = int32_t((packed >> 6) & 63);
            const int32_t tileZ = int32_t(packed & 63);
            SharedPtr<SceneryPlacement> record = Create(int32_t(level), tileX, tileZ, int32_t(id), transform,
                                                        shape == 2, fileIndex == 0, shape == 8);
            if (!record)
                return false;
            record->shape = shape;
            record->rotation = rotation;
            decoded.push_back(record);
            // These shapes stand for two pieces. The second must directly follow the first,
            // because DecodeBytes skips the record after a shape 2 or 8.
            if (shape == 2 || shape == 8) {
                SharedPtr<SceneryPlacement> second =
                    Create(int32_t(level), tileX, tileZ, int32_t(id), transform, false, fileIndex == 0, false);
                if (!second)
                    return false;
                second->shape = shape == 2 ? kSecondCorner : kSecondDecoration;
                // A corner's second piece is turned one step further, a decoration's two, wrapping
                // at 4: a corner with rotation 3 gets a second piece with rotation 0.
                second->rotation = uint8_t((rotation + (shape == 2 ? 1 : 2)) & 3);
                decoded.push_back(std::move(second));
            }
        }
    }
    return true;
}

// A file that cannot be fetched adds nothing and is not reported; only one that fails to decode
// is.
void SceneryPlacement::DecodeFile(SceneryBuildContext& context, SceneryList& list, SquareFileSource& files,
                                  uint32_t group, uint32_t file, int32_t fileIndex)
{
    std::vector<uint8_t> bytes;
    if (files.Fetch(group, file, bytes) != ArchiveStatus::Ready)
        return;
    if (!DecodeBytes(context, list, bytes.data(), bytes.size(), fileIndex))
        ReportMalformedOnce(group, file);
}

ArchiveStatus SceneryPlacement::LoadSquare(SceneryBuildContext& context, SceneryList& list, SquareFileSource& files,
                                           int32_t squareX, int32_t squareZ)
{
    const uint32_t group = SquareFileSource::Group(squareX, squareZ);
    // Both requests are made before either status is checked, so a pending group does not delay
    // the request for the second file.
    const ArchiveStatus groupStatus = files.RequestGroup(group);
    const ArchiveStatus fileStatus = files.RequestFile(group, SquareFileSource::kPlacementFile1);
    if (groupStatus == ArchiveStatus::Pending || fileStatus == ArchiveStatus::Pending)
        return ArchiveStatus::Pending;
    // Nothing is decoded until neither request is pending, so a retry does not enter walls and
    // decorations twice. A file that settled without being ready is left out, and the square still
    // counts as loaded.
    list.clear();
    if (groupStatus == ArchiveStatus::Ready)
        DecodeFile(context, list, files, group, SquareFileSource::kPlacementFile0, 0);
    if (fileStatus == ArchiveStatus::Ready)
        DecodeFile(context, list, files, group, SquareFileSource::kPlacementFile1, 1);
    return ArchiveStatus::Ready;
}

// Returns false while files or definitions are outstanding; call it again with the same context,
// which remembers the finished steps. `out` is written only in the call that returns true.
bool SceneryPlacement::Build(SceneryBuildContext& context, SceneryList& out, SquareFileSource& files,
                             SceneryDefinitionLookup& definitions, const TileFlagLookup& tiles)
{
    const ZoneSourceMap* zones = context.zones;
    if (context.sourcesLoaded == 0) {
        bool pending = false;
        if (zones != nullptr) {
            context.sources.resize(zones->sourceSquares.size());
            for (size_t i = 0; i < zones->sourceSquares.size(); ++i) {
                // A list filled by an earlier call is kept; decoding it again would add its
                // decorations a second time.
                if (!context.sources[i].empty())
                    continue;
                const auto [x, z] = zones->sourceSquares[i];
                // The loop goes on after a pending square so that all of them are requested in one
                // pass.
                if (LoadSquare(context, context.sources[i], files, x, z) == ArchiveStatus::Pending)
                    pending = true;
            }
        } else {
            context.sources.resize(1);
            pending = LoadSquare(context, context.sources[0], files, context.squareX, context.squareZ)
                == ArchiveStatus::Pending;
        }
        if (pending)
            return false;
        context.sourcesLoaded = 1;
    }

    bool unresolved = false;
    for (SceneryList& list : context.sources)
        for (SharedPtr<SceneryPlacement>& record : list) {
            // Records settled in an earlier call are skipped. The others are all asked for before
            // giving up, so their definitions can load side by side.
            if (record->definition)
                continue;
            SharedPtr<SceneryDefinition> found;
            const ArchiveStatus status = definitions.Find(record->definitionId, found);
            if (status == ArchiveStatus::Ready && found)
                record->definition = std::move(found);
            else if (status == ArchiveStatus::NotFound)
                record->definition = AbsentDefinition();
            else
                unresolved = true;
        }
    if (unresolved)
        return false;

    // Has to wait for the definitions, as the offset comes from the wall's. A decoration without a
    // wall on its tile keeps the offset it has.
    for (SharedPtr<SceneryPlacement>& decoration : context.decorations) {
        auto wall = context.walls.find(WallKey(decoration->level, decoration->tileX, decoration->tileZ));
        if (wall != context.walls.end() && wall->second && wall->second->definition)
            decoration->decorationOffset = wall->second->definition->decorationOffset;
    }
    context.walls.clear();
    context.decorations.clear();

    const int32_t baseX = context.squareX * 64;
    const int32_t baseZ = context.squareZ * 64;
    // Every record has a definition by now, if only the absent one, so it can be read without a
    // check. This runs before levels are lowered for raised tiles, so the search starts from the
    // level given in the file.
    for (SceneryList& list : context.sources)
        for (SharedPtr<SceneryPlacement>& record : list)
            record->footprintLevel = MapSquare::FindLevelForFootprint(
                record->definition->sizeX, record->definition->sizeY, tiles, record->level, baseX + record->tileX,
                baseZ + record->tileZ, record->rotation);

    if (zones != nullptr) {
        zones->ForEachOwnZone(context.sources.size(), [&](int32_t level, int32_t r, int32_t c,
                                                          const ZoneSourceMap::ZoneSource& cell) {
            // First tile of the source zone within its square: zone 13 is zone 5 of its square, so
            // tiles 40 to 47 are taken.
            const int32_t x0 = (cell.zoneX & 7) * 8;
            const int32_t z0 = (cell.zoneZ & 7) * 8;
            const int32_t k = cell.rotation & 3;
            for (const SharedPtr<SceneryPlacement>& record : context.sources[size_t(cell.sourceIndex)]) {
                if (record->level != cell.level || record->tileX < x0 || record->tileX > x0 + 7 || record->tileZ < z0
                    || record->tileZ > z0 + 7)
                    continue;
                const int32_t lx = record->tileX % 8;
                const int32_t lz = record->tileZ % 8;
                int32_t sx = record->definition->sizeX;
                int32_t sz = record->definition->sizeY;
                // An odd rotation lays the footprint on its side, so its sizes trade places.
                if ((record->rotation & 1) != 0)
                    std::swap(sx, sz);
                int32_t nx = lx;
                int32_t nz = lz;
                // Turns the footprint within the zone and finds its new lowest corner, which is
                // why the size is subtracted. A 2x1 object at (2, 3) moves to (3, 4) for k 1 and
                // to (4, 4) for k 2.
                if (k == 1) {
                    nx = lz;
                    nz = 8 - lx - sx;
                } else if (k == 2) {
                    nx = 8 - lx - sx;
                    nz = 8 - lz - sz;
                } else if (k == 3) {
                    nx = 8 - lz - sz;
                    nz = lx;
                }
                const bool inside = nx >= 0 && nx <= 7 && nz >= 0 && nz <= 7;
                // A large footprint near the edge can end up with its corner outside: k 1 with lx
                // 7 and sx 2 gives nz -1. Such a record is dropped unless its shape is 10 or 11.
                if (!inside && record->shape != 10 && record->shape != 11)
                    continue;
                SharedPtr<SceneryPlacement> copy = CopyRecord(*record);
                if (!copy)
                    continue;
                // Shapes 10 and 11 may spill out of their zone; the tile wraps into the byte.
                copy->tileX = uint8_t(r * 8 + nx);
                copy->tileZ = uint8_t(c * 8 + nz);
                // The level comes from the target zone, not the source record, and is one lower
                // where the target tile is raised.
                copy->level = int8_t(level - (tiles.IsRaised(baseX + r * 8 + nx, baseZ + c * 8 + nz) ? 1 : 0));
                // The turns of zone and object add up modulo 4: 3 and 2 give 1.
                copy->rotation = uint8_t((cell.rotation + record->rotation) & 3);
                out.push_back(std::move(copy));
            }
        });
    } else {
        // The square's own records are handed over without copying, then lowered by one level on
        // raised tiles as in the zone case.
        out.swap(context.sources[0]);
        for (SharedPtr<SceneryPlacement>& record : out)
            if (tiles.IsRaised(baseX + record->tileX, baseZ + record->tileZ))
                record->level = int8_t(record->level - 1);
    }
    context.built = 1;
    // Lets go of the source records. sourcesLoaded stays 1 with the lists gone, so Build must not
    // be called again on this context once `built` is set.
    context.sources.clear();
    return true;
}

} // namespace hvn
