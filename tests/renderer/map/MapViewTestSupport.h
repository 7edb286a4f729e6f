#pragma once
// Table-driven stand-ins for what the map view reads and draws through: definitions, a scene of
// squares with terrain, placements and tile buckets, and a canvas that writes down its calls.

#include "renderer/map/MapView.h"

#include <map>
#include <utility>
#include <vector>

namespace hvn::test {

class TableDefinitions final : public MapDefinitionSource {
public:
    bool FindObject(int32_t objectId, int32_t, MapObjectTraits& out) override
    {
        ++objectLookups;
        auto found = objects.find(objectId);
        if (found == objects.end())
            return false;
        out = found->second;
        return true;
    }
    bool FindMapScene(int32_t mapSceneId, MapSceneTraits& out) override
    {
        auto found = mapScenes.find(mapSceneId);
        if (found == mapScenes.end())
            return false;
        out = found->second;
        return true;
    }
    bool GetSprite(int32_t mapSceneId, MapSceneSprite& out) override
    {
        auto found = sprites.find(mapSceneId);
        if (found == sprites.end())
            return false;
        out = found->second;
        return true;
    }

    std::map<int32_t, MapObjectTraits> objects;
    std::map<int32_t, MapSceneTraits> mapScenes;
    std::map<int32_t, MapSceneSprite> sprites;
    int objectLookups = 0;
};

struct SquareContent {
    MapSceneSource::Cell cell = MapSceneSource::Cell::Square;
    MapDrawableStatus terrain {true, true, false, true, 0, 0, 0};
    std::vector<MapPlacement> placements;
    // By bucket index; a bucket not listed is ready at state 0 with one item.
    std::map<size_t, MapDrawableStatus> buckets;
    std::vector<MapEntityIcon> icons;
    bool entitiesMissing = false;
};

class TableScene final : public MapSceneSource {
public:
    using Key = std::pair<int32_t, int32_t>;

    SquareContent& Square(int32_t x, int32_t z) { return squares[{x, z}]; }

    Cell GetCell(int32_t x, int32_t z) override
    {
        auto found = squares.find({x, z});
        return found == squares.end() ? Cell::Empty : found->second.cell;
    }
    MapDrawableStatus Terrain(int32_t x, int32_t z) override { return squares[{x, z}].terrain; }
    void RenderTerrain(int32_t x, int32_t z, int32_t) override { terrainRenders.push_back({x, z}); }
    bool CollectEntityIcons(int32_t x, int32_t z, std::vector<MapEntityIcon>& out) override
    {
        SquareContent& square = squares[{x, z}];
        out.insert(out.end(), square.icons.begin(), square.icons.end());
        return !square.entitiesMissing;
    }
    std::span<const MapPlacement> Placements(int32_t x, int32_t z) override { return squares[{x, z}].placements; }
    MapDrawableStatus Bucket(int32_t x, int32_t z, int32_t localX, int32_t localZ) override
    {
        SquareContent& square = squares[{x, z}];
        auto found = square.buckets.find(MapSquareRecord::BucketIndex(localX, localZ));
        if (found != square.buckets.end())
            return found->second;
        return MapDrawableStatus {true, true, false, true, 0, 0, 1};
    }
    void RenderBucket(int32_t x, int32_t z, int32_t localX, int32_t localZ, int32_t) override
    {
        bucketRenders.push_back({{x, z}, MapSquareRecord::BucketIndex(localX, localZ)});
    }
    int32_t TileFlags(int32_t, int32_t tileX, int32_t tileZ) override
    {
        auto found = tileFlags.find({tileX, tileZ});
        return found == tileFlags.end() ? -1 : found->second;
    }
    bool IsVisibleOnLevel(int32_t, int32_t, int32_t, int32_t) override { return true; }
    int32_t SceneryThreshold() override { return 4; }
    void BeginSquareLighting() override { ++lightingDepth; ++lightingBegins; }
    void EndSquareLighting() override { --lightingDepth; }

    std::map<Key, SquareContent> squares;
    std::map<Key, int32_t> tileFlags;
    std::vector<Key> terrainRenders;
    std::vector<std::pair<Key, size_t>> bucketRenders;
    int lightingDepth = 0;
    int lightingBegins = 0;
};

class LoggingCanvas final : public MapCanvas {
public:
    struct Line {
        uint32_t colour;
        float x1, y1, x2, y2, thickness;
    };
    struct Sprite {
        int32_t x, y, width, height;
        uint32_t colour;
    };
    void BeginTarget(FrameBuffer*, int32_t size) override
    {
        ++targetDepth;
        targetSize = size;
    }
    void EndTarget() override { --targetDepth; }
    void DrawLine(uint32_t colour, float x1, float y1, float x2, float y2, float thickness) override
    {
        lines.push_back({colour, x1, y1, x2, y2, thickness});
    }
    void DrawSprite(const MapSceneSprite&, int32_t x, int32_t y, int32_t width, int32_t height,
                    uint32_t colour) override
    {
        sprites.push_back({x, y, width, height, colour});
    }
    void Flush() override { ++flushes; }

    std::vector<Line> lines;
    std::vector<Sprite> sprites;
    int targetDepth = 0;
    int targetSize = 0;
    int flushes = 0;
};

}
