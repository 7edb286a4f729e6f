/*
 * Builds a square's point lights in stages: fetch, decode, place, then lift onto the ground. Build
 * calls DecodeFile for the square itself or for each source square of a zone map, and DecodeBytes
 * reads the records through ReadLight. Pending files end the attempt before any light is placed,
 * so heights are added only to a complete list. Malformed and absent files yield empty lists and
 * do not hold the build up.
 */
#include "scene/square/SquareLights.h"

#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"
#include "scene/PointLight.h"
#include "scene/ZoneSourceMap.h"
#include "scene/square/SquareFiles.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace hvn {

namespace {

struct PointLightRecordPoolTag { };

void ReportMalformedLightsOnce(uint32_t group)
{
    static std::unordered_set<uint32_t> reported;
    if (reported.insert(group).second)
        Report(nullptr, __FILE__, __LINE__, "light file of group %u is malformed; it adds no lights", group);
}

// One light in file order; false when the file ends inside it.
bool ReadLight(PacketBuffer& in, PointLightRecord& light)
{
    const uint8_t flags = in.ReadU8();
    // The low three bits hold the level and the next two are separate switches: 0x1A gives level 2
    // with both set.
    light.level = flags & 7;
    light.extendsBelow = (flags >> 3) & 1;
    light.extendsAbove = (flags >> 4) & 1;
    light.x = float(in.ReadU16());
    light.z = float(in.ReadU16());
    light.y = float(in.ReadU16());
    const int32_t tiles = in.ReadU8();
    const int32_t rows = 2 * tiles + 1;
    // A light that is too wide is only marked here and still read to its end, because the next
    // light starts right after it.
    light.valid = tiles <= PointLightRecord::kMaxRadiusTiles ? 1 : 0;
    light.footprintSize = light.valid != 0 ? rows : 0;
    for (int32_t row = 0; row < rows; ++row) {
        const uint32_t start = in.ReadU8();
        const uint32_t count = in.ReadU8();
        uint32_t entry = 0;
        // Each row packs its start above bit 8 and its count below, cut to fit the row. With 5
        // rows, start 3 and count 4 become 3 and 2; a start of 7 is moved to the last column, 4,
        // with a count of at most 1.
        if (start < uint32_t(rows))
            entry = start << 8 | std::min<uint32_t>(count, uint32_t(rows) - start);
        else
            entry = uint32_t(rows - 1) << 8 | (count != 0 ? 1u : 0u);
        // Rows beyond the array are read but not stored, which keeps the reader in step without
        // writing past the end.
        if (row < PointLightRecord::kMaxFootprint)
            light.footprintRows[size_t(row)] = entry;
    }
    light.radius = tiles * 512 + 256;
    // The range is the radius times the square root of 20: one tile gives radius 768 and range
    // 3434.
    light.range = int32_t(std::sqrt(double(light.radius) * double(light.radius) * 20.0));
    const uint32_t* hsl = HslToRgbTable();
    if (hsl == nullptr)
        hsl = BuildHslToRgbTable();
    const uint16_t colour = in.ReadU16();
    light.colour = hsl != nullptr ? hsl[colour] & 0xFFFFFFu : 0;
    const uint8_t typeByte = in.ReadU8();
    light.type = typeByte & 31;
    // The top three bits of the type byte move to bits 8 to 10: 0xE5 gives type 5 and typeBits
    // 0x700.
    light.typeBits = (int32_t(typeByte) << 3) & 0x700;
    light.signedValue = in.ReadS16();
    // Only the custom type has this extra field in the file; reading it for other types would
    // shift every field after it.
    if (light.type == PointLightRecord::kCustomType)
        light.customValue = in.ReadU16();
    else
        light.ApplyPreset();
    light.value1 = in.ReadF32();
    light.value2 = in.ReadF32();
    light.value3 = in.ReadF32();
    light.lightSwitch = in.ReadU8() != 0 ? 1 : 0;
    light.value4 = in.ReadF32();
    return !in.HasError();
}

} // namespace

const double* LightNoiseTable::Get()
{
    static const std::unique_ptr<double[]> table = [] {
        auto values = std::make_unique<double[]>(kSize);
        for (size_t i = 0; i < kSize; ++i) {
            // The phase t restarts every 256 entries. At entry 128 both t and fade are 0.5, so the
            // value is 0.45872.
            const double scaled = double(i) * 8.0 / double(kSize);
            const double t = scaled - std::floor(scaled);
            const double fade = t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
            values[i] = 0.5 * (t - fade + 0.91744);
        }
        return values;
    }();
    return table.get();
}

// Touches the noise table first, so it exists before any record made here. The result can be null,
// and callers check for that.
SharedPtr<PointLightRecord> SquareLights::NewRecord()
{
    (void)LightNoiseTable::Get();
    SharedPtr<PointLightRecord> record = MakePooledShared<PointLightRecord, PoolCapacity::kPointLightRecord, PointLightRecordPoolTag>();
    if (record)
        record->level = -1;
    return record;
}

bool SquareLights::DecodeBytes(LightRecordList& list, const uint8_t* bytes, size_t size)
{
    list.clear();
    PacketBuffer in = PacketBuffer::View(bytes, size);
    const uint8_t count = in.ReadU8();
    if (in.HasError())
        return false;
    // Decoding goes into a local list that is swapped in only at the end, so a failure midway
    // leaves the caller's list empty, not partly filled.
    LightRecordList decoded;
    decoded.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        SharedPtr<PointLightRecord> light = NewRecord();
        if (!light || !ReadLight(in, *light))
            return false;
        if (light->valid == 0)
            continue;
        // Compares with the lights kept so far, so the first of several equal lights stays. With a
        // one-byte count there are at most 255 to compare.
        const bool duplicate = std::any_of(decoded.begin(), decoded.end(),
                                           [&](const SharedPtr<PointLightRecord>& kept) { return kept->SameLight(*light); });
        if (!duplicate)
            decoded.push_back(std::move(light));
    }
    list.swap(decoded);
    return true;
}

ArchiveStatus SquareLights::DecodeFile(LightRecordList& list, SquareFileSource& files, int32_t squareX, int32_t squareZ)
{
    const uint32_t group = SquareFileSource::Group(squareX, squareZ);
    std::vector<uint8_t> bytes;
    const ArchiveStatus status = files.Fetch(group, SquareFileSource::kLightFile, bytes);
    // Returns before the list is cleared, so a pending fetch leaves its contents as they were.
    if (status == ArchiveStatus::Pending)
        return status;
    list.clear();
    if (status != ArchiveStatus::Ready)
        return ArchiveStatus::NotFound;
    if (!DecodeBytes(list, bytes.data(), bytes.size()))
        ReportMalformedLightsOnce(group);
    return ArchiveStatus::Ready;
}

bool SquareLights::Build(SquareLightsContext& context, SquareFileSource& files, const GroundHeightLookup& ground)
{
    const ZoneSourceMap* zones = context.zones;
    if (zones != nullptr) {
        if (context.sources.empty())
            context.sources.resize(zones->sourceSquares.size());
        bool pending = false;
        for (size_t i = 0; i < context.sources.size(); ++i) {
            // A source that already holds lights is not decoded again if the same context is
            // reused. The loop carries on past a pending file so that the remaining files are
            // asked for in the same pass.
            if (!context.sources[i].empty())
                continue;
            const auto [x, z] = zones->sourceSquares[i];
            if (DecodeFile(context.sources[i], files, x, z) == ArchiveStatus::Pending)
                pending = true;
        }
        if (pending)
            return false;
        context.output.clear();
        zones->ForEachOwnZone(context.sources.size(), [&](int32_t level, int32_t r, int32_t c,
                                                          const ZoneSourceMap::ZoneSource& cell) {
            // The low three bits pick one of eight zones along the source square's side, each 4096
            // units wide: zone 13 is number 5 and covers 20480 to 24575.
            const uint32_t bx = uint32_t(cell.zoneX & 7) * 4096u;
            const uint32_t bz = uint32_t(cell.zoneZ & 7) * 4096u;
            for (const SharedPtr<PointLightRecord>& light : context.sources[size_t(cell.sourceIndex)]) {
                const uint32_t x = uint32_t(int32_t(light->x));
                const uint32_t z = uint32_t(int32_t(light->z));
                if (light->level != cell.level || x < bx || x > bx + 4095 || z < bz || z > bz + 4095)
                    continue;
                const int32_t lx = int32_t(x & 4095);
                const int32_t lz = int32_t(z & 4095);
                int32_t first = lx;
                int32_t second = lz;
                // Turns the position within its zone; subtracting from 4095 keeps it in 0..4095.
                // For (100, 300), rotation 1 gives (300, 3995), 2 gives (3995, 3795) and 3 gives
                // (3795, 100).
                if (cell.rotation == 1) {
                    first = lz;
                    second = 4095 - lx;
                } else if (cell.rotation == 2) {
                    first = 4095 - lx;
                    second = 4095 - lz;
                } else if (cell.rotation != 0) {
                    first = 4095 - lz;
                    second = lx;
                }
                // Each zone needs its own record, since several zones may draw on the same source
                // light and each copy gets its own position and height.
                SharedPtr<PointLightRecord> copy = NewRecord();
                if (!copy)
                    continue;
                copy->CopyFrom(*light, float(r * 4096 + first), float(int32_t(light->y)), float(c * 4096 + second),
                               level);
                context.output.push_back(std::move(copy));
            }
        });
    } else {
        context.sources.resize(1);
        if (DecodeFile(context.sources[0], files, context.squareX, context.squareZ) == ArchiveStatus::Pending)
            return false;
        // Only the pointers are copied, so the lift below also changes the records in the source
        // list. The file is decoded afresh on each call, so heights do not add up.
        context.output = context.sources[0];
    }
    for (SharedPtr<PointLightRecord>& light : context.output) {
        // The ground is sampled at the low corner of the light's tile: in square 50, x 1300 lies
        // in tile 3202, sampled at 1639424. The light's y so far is an offset above that height.
        const int32_t tileX = context.squareX * 64 + (int32_t(light->x) >> 9);
        const int32_t tileZ = context.squareZ * 64 + (int32_t(light->z) >> 9);
        light->y += float(ground.Height(light->level, tileX * 512, tileZ * 512));
    }
    return true;
}

} // namespace hvn
