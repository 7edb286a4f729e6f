/*
 * Builds terrain grids for tests from JSON and supplies raw bytes for comparing results.
 * ReadJsonFile loads a description, and GridFromJson allocates an empty level through
 * EmptyLevelGrids, then overwrites only what the description lists: cells, surface heights,
 * texture slots and flow areas. ReadBytes and BytesOf bring a file and a vector of records into
 * the same form, a plain byte vector. Indices from the JSON are used as they are, so a description
 * has to fit the sizes of the grids.
 */
#pragma once

#include "core/HeapShared.h"
#include "models/terrain/TerrainCell.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainWater.h"
#include "models/terrain/TileShapes.h"

#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace hvn::test {

// A level grid as the reference builder describes it, dressed with the calling thread's shape
// processors.
struct TerrainGridFixture {
    // The cell grid has two more rows and columns than this: 64 gives 66 by 66 cells.
    int32_t gridSize = 0;
    int32_t level = 0;
    TerrainLevelGrids grids;
    TextureSlotMap slotMap;
    std::vector<FlowArea> flowAreas;
};

// Fields are read by position, 0 to 12, so the order here must match the writer of the JSON. A
// missing array or element reads as 0, which makes textureId 0 and not the -1 of an undressed
// tile.
inline TerrainAttributes HeaderFromJson(const Json::Value& v)
{
    TerrainAttributes a;
    a.textureId = v[0].asInt();
    a.materialSlot = uint16_t(v[1].asUInt());
    a.textureScale = v[2].asFloat();
    a.colour = v[3].asUInt();
    a.plainColour = v[4].asUInt();
    a.tileValue = v[5].asInt();
    a.tileWeight = v[6].asFloat();
    a.mayOverride = uint8_t(v[7].asUInt());
    a.priority = v[8].asInt();
    a.attributeA = uint8_t(v[9].asUInt());
    a.attributeB = uint8_t(v[10].asUInt());
    a.greyAmount = uint8_t(v[11].asUInt());
    a.brightness = uint8_t(v[12].asUInt());
    return a;
}

inline Json::Value ReadJsonFile(const std::string& path)
{
    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // A file that is missing or does not parse gives a null value, and the error text is dropped.
    // Check for null before GridFromJson, which would read it as gridSize 0 and return a 2 by 2
    // grid.
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return Json::Value();
    return root;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // Binary mode keeps line-ending bytes unchanged on platforms that translate them. A file that
    // can't be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty level grid of gridSize + 2 rows of row-default cells and zeroed corner grids.
inline TerrainLevelGrids EmptyLevelGrids(int32_t gridSize)
{
    TerrainLevelGrids grids;
    size_t side = size_t(gridSize + 2);
    grids.cells = MakeHeapShared<TerrainCellGrid>(side, std::vector<TerrainCell>(side));
    // The corner grids have a fixed size, whatever gridSize is; only the cell grid follows it.
    size_t corners = size_t(kTerrainCornerGridSize);
    grids.heights = MakeHeapShared<TerrainHeightGrid>(corners, std::vector<int32_t>(corners, 0));
    grids.surfaceHeights = MakeHeapShared<TerrainHeightGrid>(corners, std::vector<int32_t>(corners, 0));
    grids.tileFlags = MakeHeapShared<TerrainByteGrid>(corners, std::vector<uint8_t>(corners, 0));
    grids.secondHeightFlags = MakeHeapShared<TerrainByteGrid>(corners, std::vector<uint8_t>(corners, 0));
    return grids;
}

inline TerrainGridFixture GridFromJson(const Json::Value& d)
{
    TerrainGridFixture f;
    f.gridSize = d["gridSize"].asInt();
    f.level = d["level"].asInt();
    // Needs gridSize, so it comes after that is read and before any cell is written.
    f.grids = EmptyLevelGrids(f.gridSize);
    TileShapeTable& shapes = GetTileShapeTable();
    for (const Json::Value& e : d["cells"]) {
        // Cells that are not listed keep their defaults, and a cell listed twice takes the later
        // values. Both x and z must be below gridSize + 2, as the access is unchecked.
        TerrainCell& c = (*f.grids.cells)[e["x"].asUInt()][e["z"].asUInt()];
        c.inUse = 1;
        c.group = e["group"].asInt();
        c.assignedGroup = e["assignedGroup"].asInt();
        c.height = e["height"].asInt();
        c.secondHeight = e["secondHeight"].asInt();
        c.hasSecondHeight = uint8_t(e["hasSecondHeight"].asUInt());
        c.rotation = e["rotation"].asInt();
        c.shapeProcessor = shapes.Get(e["shape"].asInt());
        c.header = HeaderFromJson(e["header"]);
        // The two arrays run in parallel: layers[i] is filled from the object called names[i], so
        // reorder them together.
        TerrainCellLayer* layers[3] = {&c.firstLayer, &c.secondLayer, &c.altLayer};
        const char* names[3] = {"firstLayer", "secondLayer", "altLayer"};
        for (size_t i = 0; i < 3; ++i) {
            layers[i]->inUse = uint8_t(e[names[i]]["present"].asUInt());
            layers[i]->header = HeaderFromJson(e[names[i]]["header"]);
        }
    }
    // Only this corner grid is filled from the JSON; heights and both flag grids stay zero. The
    // data may be smaller than the grid, leaving zeros, but not larger.
    const Json::Value& surface = d["surfaceHeights"];
    for (Json::ArrayIndex x = 0; x < surface.size(); ++x) {
        for (Json::ArrayIndex z = 0; z < surface[x].size(); ++z)
            (*f.grids.surfaceHeights)[x][z] = surface[x][z].asInt();
    }
    // Each slot is an array with its key first: [7, 0, 3, 4, 12] stores settingsSlot 0, attributes
    // 3 and 4 and value 12 under key 7.
    for (const Json::Value& s : d["slotMap"]) {
        TextureSlotEntry entry;
        entry.settingsSlot = uint16_t(s[1].asUInt());
        entry.attributeA = uint8_t(s[2].asUInt());
        entry.attributeB = uint8_t(s[3].asUInt());
        entry.attributeValue = s[4].asInt();
        f.slotMap[s[0].asInt()] = entry;
    }
    for (const Json::Value& a : d["flowAreas"]) {
        FlowArea area;
        area.centreX = a["centreX"].asFloat();
        area.centreZ = a["centreZ"].asFloat();
        area.sizeX = a["sizeX"].asInt();
        area.sizeZ = a["sizeZ"].asInt();
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            area.rotation[i] = a["rotation"][i].asFloat();
        area.flowX = a["flowX"].asFloat();
        area.flowZ = a["flowZ"].asFloat();
        f.flowAreas.push_back(area);
    }
    return f;
}

// Copies the records as they lie in memory, size() * sizeof(T) bytes: three records of 16 bytes
// give 48. Padding and the machine's byte order are part of the result, so T should be a plain
// record without padding.
template <typename T>
std::vector<uint8_t> BytesOf(const std::vector<T>& records)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(records.data());
    return std::vector<uint8_t>(begin, begin + records.size() * sizeof(T));
}

}
