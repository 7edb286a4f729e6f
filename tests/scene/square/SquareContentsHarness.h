#pragma once

#include "definitions/SceneryDefinition.h"
#include "core/HeapShared.h"
#include "scene/PointLight.h"
#include "scene/ZoneSourceMap.h"
#include "scene/square/SceneryPlacement.h"
#include "scene/square/SquareFeatureRecords.h"
#include "scene/square/SquareFiles.h"
#include "scene/square/SquareLights.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kiln_test {

// Reads two digits per byte, so "0aff" gives 10 and 255. A last unpaired digit is ignored, and a
// pair that does not start like a number makes std::stoul throw.
inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Returns false when the file cannot be opened, does not parse, or has something other than an
// object at its root. The parser's error text is dropped, so the caller learns only that loading
// failed.
inline bool LoadJson(const std::string& path, Json::Value& out)
{
    std::ifstream in(path);
    Json::CharReaderBuilder builder;
    std::string errors;
    return in && Json::parseFromStream(builder, in, &out, &errors) && out.isObject();
}

// Square files held in memory by (group, file); a group answers Ready when it has any file.
// `pendingGroups` answer Pending for everything.
class MemorySquareFiles final : public hvn::SquareFileSource {
public:
    // The square's coordinates are turned into a group number by Group, the same number Fetch is
    // later asked for. A second Put for the same square and file replaces the first.
    void Put(int32_t x, int32_t z, uint32_t file, std::vector<uint8_t> bytes)
    {
        files[{ Group(x, z), file }] = std::move(bytes);
    }

    hvn::ArchiveStatus Fetch(uint32_t group, uint32_t file, std::vector<uint8_t>& out) override
    {
        // Counted before any check, so Pending and NotFound answers count as well. The two Request
        // methods leave the counter alone.
        ++fetches;
        if (pendingGroups.count(group) != 0)
            return hvn::ArchiveStatus::Pending;
        // On NotFound, as on Pending, `out` keeps whatever the caller had in it.
        auto found = files.find({ group, file });
        if (found == files.end())
            return hvn::ArchiveStatus::NotFound;
        out = found->second;
        return hvn::ArchiveStatus::Ready;
    }
    hvn::ArchiveStatus RequestGroup(uint32_t group) override
    {
        if (pendingGroups.count(group) != 0)
            return hvn::ArchiveStatus::Pending;
        // The map is keyed by file, not by group, so a group exists only through its files and has
        // to be searched for.
        for (const auto& [key, bytes] : files)
            if (key.first == group)
                return hvn::ArchiveStatus::Ready;
        return hvn::ArchiveStatus::NotFound;
    }
    hvn::ArchiveStatus RequestFile(uint32_t group, uint32_t file) override
    {
        if (pendingGroups.count(group) != 0)
            return hvn::ArchiveStatus::Pending;
        return files.count({ group, file }) != 0 ? hvn::ArchiveStatus::Ready : hvn::ArchiveStatus::NotFound;
    }

    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> files;
    std::set<uint32_t> pendingGroups;
    int fetches = 0;
};

// Definitions with sizes and decoration offsets; ids in `pending` answer Pending.
class MemoryDefinitions final : public hvn::SceneryDefinitionLookup {
public:
    void Add(int32_t id, int32_t sizeX, int32_t sizeZ, int16_t decorationOffset)
    {
        auto definition = hvn::MakeHeapShared<hvn::SceneryDefinition>(nullptr, id);
        definition->sizeX = sizeX;
        // The definition calls its second ground dimension sizeY, so the z size goes there.
        definition->sizeY = sizeZ;
        definition->decorationOffset = decorationOffset;
        definitions[id] = definition;
    }
    hvn::ArchiveStatus Find(int32_t id, hvn::SharedPtr<hvn::SceneryDefinition>& out) override
    {
        // Pending wins over a stored definition, so an id can be added up front and made to arrive
        // later by erasing it from `pending`.
        if (pending.count(id) != 0)
            return hvn::ArchiveStatus::Pending;
        auto found = definitions.find(id);
        if (found == definitions.end())
            return hvn::ArchiveStatus::NotFound;
        out = found->second;
        return hvn::ArchiveStatus::Ready;
    }

    std::map<int32_t, hvn::SharedPtr<hvn::SceneryDefinition>> definitions;
    std::set<int32_t> pending;
};

// Tile flags by (level, world x, world z); 0 elsewhere.
class MemoryTileFlags final : public hvn::TileFlagLookup {
public:
    int32_t Flags(int32_t level, int32_t tileX, int32_t tileZ) const override
    {
        // A tile outside the square also gives 0 here, whereas the scene-backed lookup is expected
        // to answer -1 outside its grid.
        auto found = flags.find({ level, tileX, tileZ });
        return found == flags.end() ? 0 : found->second;
    }
    std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> flags;
};

// A ground whose height tells the sampled corner apart: level * 100,000 - x / 512 * 7 - z / 512.
class CornerGround final : public hvn::GroundHeightLookup {
public:
    int32_t Height(int32_t level, int32_t x, int32_t z) const override
    {
        ++queries;
        // The division drops the position within a tile, so all points of one tile share a height.
        // One tile along x changes it by 7 and one along z by 1: level 1 at (1024, 512) gives
        // 100000 - 14 - 1 = 99985.
        return level * 100000 - (x / 512) * 7 - z / 512;
    }
    // Mutable because Height is const yet has to count its calls.
    mutable int queries = 0;
};

// Builds a zone plan from "sources", a list of coordinate pairs, and "cells", an object keyed by
// "level,row,column". Slots without a key keep their default values, and a plan lacking either
// member simply adds nothing for it.
inline hvn::ZoneSourceMap PlanFromJson(const Json::Value& plan)
{
    hvn::ZoneSourceMap out;
    // The order is kept, since a cell refers to its source square by number.
    for (const Json::Value& s : plan["sources"])
        out.sourceSquares.push_back({ s[0].asInt(), s[1].asInt() });
    for (const std::string& name : plan["cells"].getMemberNames()) {
        int level = 0, row = 0, column = 0;
        std::sscanf(name.c_str(), "%d,%d,%d", &level, &row, &column);
        const Json::Value& c = plan["cells"][name];
        // The key picks the slot to fill, so "1,4,6" fills levels[1][4][6], and it must lie within
        // the array. The level stored in the cell is a separate value and may differ from the one
        // in the key.
        hvn::ZoneSourceMap::ZoneSource& cell = out.levels[size_t(level)][size_t(row)][size_t(column)];
        cell.level = c["level"].asInt();
        cell.zoneX = c["zx"].asInt();
        cell.zoneZ = c["zz"].asInt();
        cell.rotation = uint8_t(c["rotation"].asInt());
        cell.sourceIndex = c["source"].asInt();
    }
    return out;
}

// The light files of a test, each under its square's "x,z" key.
inline void PutSquareLightFiles(MemorySquareFiles& files, const Json::Value& byKey)
{
    // Each value is the file's content in hex. All are stored under the same file number, and only
    // the square in the key tells them apart.
    for (const std::string& key : byKey.getMemberNames()) {
        int x = 0, z = 0;
        std::sscanf(key.c_str(), "%d,%d", &x, &z);
        files.Put(x, z, hvn::SquareFileSource::kLightFile, FromHex(byKey[key].asString()));
    }
}

// What SquareLights::Build is given for square (x, z), copying zone by zone when `zones` is set.
inline hvn::SquareLightsContext SquareLightsAt(int32_t x, int32_t z, const hvn::ZoneSourceMap* zones = nullptr)
{
    hvn::SquareLightsContext context;
    context.squareX = x;
    context.squareZ = z;
    // Only the pointer is kept, so the plan must outlive the context. Null, the default, means no
    // zone-by-zone copying.
    context.zones = zones;
    return context;
}

// Every field of a light record against the builder's record `w`. `y` is the height the record
// must stand at: the file's own value, or that value lifted by the ground.
inline void ExpectSquareLightRecord(const hvn::PointLightRecord& r, const Json::Value& w, const uint32_t* hsl, float y)
{
    // Floats are compared exactly, after the JSON number is narrowed to float. A key missing from
    // `w` reads as 0, so it passes only where the record also holds 0.
    EXPECT_EQ(r.level, w["level"].asInt());
    EXPECT_EQ(r.x, w["x"].asFloat());
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.z, w["z"].asFloat());
    EXPECT_EQ(r.extendsBelow, w["below"].asInt());
    EXPECT_EQ(r.extendsAbove, w["above"].asInt());
    // Fatal, because the loop below indexes the rows by the expected count. A mismatch leaves this
    // helper with the remaining fields unchecked, while the calling test continues.
    ASSERT_EQ(r.footprintSize, int32_t(w["coverage"].size()));
    for (Json::ArrayIndex row = 0; row < w["coverage"].size(); ++row)
        EXPECT_EQ(r.footprintRows[row], w["coverage"][row].asUInt()) << row;
    // The expected record holds an index into `hsl`, which must be long enough for it. Only the
    // low 24 bits are compared, so an entry of 0xFF123456 expects 0x123456.
    EXPECT_EQ(r.colour, hsl[w["hsl"].asUInt()] & 0xFFFFFFu);
    EXPECT_EQ(r.type, w["type"].asInt());
    EXPECT_EQ(r.typeBits, w["bits"].asInt());
    EXPECT_EQ(r.waveformKind, w["kind"].asInt());
    EXPECT_EQ(r.radius, w["radius"].asInt());
    EXPECT_EQ(r.range, w["range"].asInt());
    EXPECT_EQ(r.period, w["period"].asInt());
    EXPECT_EQ(r.phaseA, w["phaseA"].asInt());
    EXPECT_EQ(r.phaseB, w["phaseB"].asInt());
    EXPECT_EQ(r.customValue, w["custom"].asInt());
    EXPECT_EQ(r.signedValue, w["signed"].asInt());
    EXPECT_EQ(r.value1, w["v1"].asFloat());
    EXPECT_EQ(r.value2, w["v2"].asFloat());
    EXPECT_EQ(r.value3, w["v3"].asFloat());
    EXPECT_EQ(r.lightSwitch, w["switch"].asInt());
    EXPECT_EQ(r.value4, w["v4"].asFloat());
}

// The placement, extent, value and rotations of a feature record and its id against the
// builder's record `w`.
inline void ExpectSquareFeatureRecord(const hvn::SquareFeatureRecord& r, uint16_t id, const Json::Value& w)
{
    // Position and direction must match exactly, unlike the rotations further down.
    EXPECT_EQ(r.x, w["x"].asFloat());
    EXPECT_EQ(r.y, w["y"].asFloat());
    EXPECT_EQ(r.z, w["z"].asFloat());
    EXPECT_EQ(r.extentX, w["ex"].asInt());
    EXPECT_EQ(r.extentZ, w["ez"].asInt());
    EXPECT_EQ(r.value, w["value"].asInt());
    EXPECT_EQ(r.directionX, w["dx"].asFloat());
    EXPECT_EQ(r.directionZ, w["dz"].asFloat());
    EXPECT_EQ(id, w["id"].asUInt());
    // The four orientation numbers and the nine matrix entries are allowed a small rounding
    // difference, tighter for the matrix. The index in the message shows which component is off.
    for (Json::ArrayIndex k = 0; k < 4; ++k)
        EXPECT_NEAR(r.orientation[k], w["q"][k].asDouble(), 1e-4) << k;
    for (Json::ArrayIndex k = 0; k < 9; ++k)
        EXPECT_NEAR(r.directionRotation[k], w["matrix"][k].asDouble(), 1e-5) << k;
}

} // namespace kiln_test
