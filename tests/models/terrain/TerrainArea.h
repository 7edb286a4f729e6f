#pragma once
// The test world's terrain area written by tools/world_content.py terrain: its files, its
// description (area.json) and the chunk map of its assembled square.

#include "TerrainGridFixtures.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainBuildInput.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <string>

namespace hvn::test {

inline std::string AreaPath(const std::string& name)
{
    return std::string(KILN_TERRAIN_GRIDS) + "/" + name;
}

// A square's chunk map as area.json gives it; empty for a square with its own file.
inline SharedPtr<TerrainChunkMap> AreaChunkMap(const Json::Value& v)
{
    if (v.isNull())
        return {};
    auto map = MakeHeapShared<TerrainChunkMap>();
    map->coversBorder = uint8_t(v["coversBorder"].asUInt());
    for (const Json::Value& square : v["sourceSquares"])
        map->sourceSquares.emplace_back(square[0].asInt(), square[1].asInt());
    for (Json::ArrayIndex level = 0; level < 4; ++level) {
        if (v["levels"][level].isNull())
            continue;
        for (Json::ArrayIndex x = 0; x < 10; ++x) {
            for (Json::ArrayIndex z = 0; z < 10; ++z) {
                const Json::Value& c = v["levels"][level][x][z];
                map->levels[level].push_back(ChunkSource { c["level"].asInt(), c["x"].asInt(), c["z"].asInt(),
                                                           uint8_t(c["rotation"].asUInt()), c["file"].asUInt() });
            }
        }
    }
    return map;
}

}
