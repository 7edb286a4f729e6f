/*
 * Answers a MapView's questions from maps and vectors that a test fills by hand, and writes down
 * what the view asks to have drawn. The definition and variable tables serve lookups by id, the
 * scene serves terrain, placements and buckets by square, and the area table serves the element
 * lists. Render calls end in logs: squares and buckets in the scene, lines, sprites, quads and
 * polygons in the canvas. A test fills the tables before it calls the view and reads the logs
 * afterwards; the logs and counters only grow, so a test that wants one frame's calls clears them
 * first.
 */
#pragma once
// Table-driven stand-ins for what the map view reads and draws through: definitions, a scene of
// squares with terrain, placements and tile buckets, and a canvas that writes down its calls.

#include "renderer/map/MapView.h"

#include "definitions/DefinitionFactory.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/VariableReader.h"

#include <map>
#include <utility>
#include <vector>

namespace hvn::test {

// Client variables from a table; a variable not listed is 0.
class TableVariables final : public VariableReader {
public:
    int32_t VariableValue(int32_t id) override
    {
        auto found = values.find(id);
        return found == values.end() ? 0 : found->second;
    }
    int32_t VariableBitValue(int32_t id) override
    {
        auto found = bits.find(id);
        return found == bits.end() ? 0 : found->second;
    }
    std::map<int32_t, int32_t> values;
    std::map<int32_t, int32_t> bits;
};

class TableDefinitions final : public MapDefinitionSource {
public:
    // A fresh element definition under `id`, shown on the minimap, with a sprite of its own id.
    MapElementDefinition& AddElement(int32_t id)
    {
        SharedRef<MapElementDefinition> element = MakeDefinition<MapElementDefinition>(nullptr, id);
        element->onMinimap = 1;
        element->firstSpriteId = id;
        // The map shares ownership, which keeps the returned reference valid after the local one
        // is gone. A second call with the same id replaces the entry, so a reference from the
        // first call must not be used after that.
        elements[id] = element;
        return *element;
    }
    SharedRef<MapElementDefinition> FindElement(int32_t id) override
    {
        // Counted before the search, so a miss raises the counter as well as a hit.
        ++elementLookups;
        auto found = elements.find(id);
        return found == elements.end() ? SharedRef<MapElementDefinition>() : found->second;
    }
    VariableReader* Variables() override { return variables; }
    // As the application does through the definition's manager: the entry the first condition's
    // variable selects, or the last entry that names an element.
    SharedRef<MapElementDefinition> ResolveTransform(const MapElementDefinition& element) override
    {
        // With the table {5, 6, -1}, values 0 and 1 select 5 and 6. Value 2 is not below count -
        // 1, so the search from the end skips the -1 and takes 6. An empty table gives an empty
        // reference.
        const int32_t count = int32_t(element.transformTable.Size());
        int32_t chosen = -1;
        if (variables != nullptr && element.firstCondition.variableId != -1) {
            const int32_t value = variables->VariableValue(element.firstCondition.variableId);
            // The last entry is the fallback and cannot be selected by a value. A selected entry
            // that is itself -1 leaves `chosen` at -1 and falls through to the loop below.
            if (value >= 0 && value < count - 1)
                chosen = element.transformTable[size_t(value)];
        }
        for (int32_t i = count - 1; i >= 0 && chosen == -1; --i)
            chosen = element.transformTable[size_t(i)];
        // Goes through FindElement, so a resolved transform also counts as an element lookup, and
        // an id that is not in the table gives an empty reference.
        return chosen == -1 ? SharedRef<MapElementDefinition>() : FindElement(chosen);
    }
    bool GetElementSprite(const MapElementDefinition& element, MapSceneSprite& out) override
    {
        // The key is the sprite id, not the element's id; the two agree only because AddElement
        // sets them equal. On a miss `out` keeps what the caller had in it.
        auto found = elementSprites.find(element.firstSpriteId);
        if (found == elementSprites.end())
            return false;
        out = found->second;
        return true;
    }

    // The second argument is ignored, so one entry serves an object id whatever is passed there.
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
        // Searched apart from `mapScenes`: a test can list a map scene and leave its sprite out.
        auto found = sprites.find(mapSceneId);
        if (found == sprites.end())
            return false;
        out = found->second;
        return true;
    }

    std::map<int32_t, MapObjectTraits> objects;
    std::map<int32_t, MapSceneTraits> mapScenes;
    std::map<int32_t, MapSceneSprite> sprites;
    std::map<int32_t, SharedRef<MapElementDefinition>> elements;
    std::map<int32_t, MapSceneSprite> elementSprites;
    // Borrowed, not owned. While it is null, ResolveTransform skips the condition and takes the
    // last entry that is not -1.
    VariableReader* variables = nullptr;
    int objectLookups = 0;
    int elementLookups = 0;
};

struct SquareContent {
    MapSceneSource::Cell cell = MapSceneSource::Cell::Square;
    // Differs from the default bucket status in TableScene::Bucket only in the last value, 0 here
    // and 1 there.
    MapDrawableStatus terrain {true, true, false, true, 0, 0, 0};
    std::vector<MapPlacement> placements;
    // By bucket index; a bucket not listed is ready at state 0 with one item.
    std::map<size_t, MapDrawableStatus> buckets;
    std::vector<MapEntityIcon> icons;
    // Makes CollectEntityIcons return false, though the icons listed above are still handed out.
    bool entitiesMissing = false;
};

class TableScene final : public MapSceneSource {
public:
    using Key = std::pair<int32_t, int32_t>;

    // Creates the square on first use with its default content, so a bare call is enough to add
    // one. References stay valid while other squares are added, because map nodes do not move.
    SquareContent& Square(int32_t x, int32_t z) { return squares[{x, z}]; }

    Cell GetCell(int32_t x, int32_t z) override
    {
        // Uses find so that the question adds nothing. The methods below that index `squares` with
        // [] create a missing square, and GetCell then reports it as Cell::Square instead of
        // Cell::Empty.
        auto found = squares.find({x, z});
        return found == squares.end() ? Cell::Empty : found->second.cell;
    }
    MapDrawableStatus Terrain(int32_t x, int32_t z) override { return squares[{x, z}].terrain; }
    void RenderTerrain(int32_t x, int32_t z, int32_t, const RenderView&) override { terrainRenders.push_back({x, z}); }
    bool CollectEntityIcons(int32_t x, int32_t z, std::vector<MapEntityIcon>& out) override
    {
        SquareContent& square = squares[{x, z}];
        // Appends to what the caller has already gathered instead of replacing it.
        out.insert(out.end(), square.icons.begin(), square.icons.end());
        return !square.entitiesMissing;
    }
    // The span points into the square's own vector, so it is valid only until those placements
    // change or the square is erased.
    std::span<const MapPlacement> Placements(int32_t x, int32_t z) override { return squares[{x, z}].placements; }
    MapDrawableStatus Bucket(int32_t x, int32_t z, int32_t localX, int32_t localZ) override
    {
        SquareContent& square = squares[{x, z}];
        // Keys of `buckets` must be made with the same BucketIndex, or the entry is not found and
        // the default applies.
        auto found = square.buckets.find(MapSquareRecord::BucketIndex(localX, localZ));
        if (found != square.buckets.end())
            return found->second;
        return MapDrawableStatus {true, true, false, true, 0, 0, 1};
    }
    void RenderBucket(int32_t x, int32_t z, int32_t localX, int32_t localZ, int32_t, const RenderView&) override
    {
        bucketRenders.push_back({{x, z}, MapSquareRecord::BucketIndex(localX, localZ)});
    }
    int32_t TileFlags(int32_t, int32_t tileX, int32_t tileZ) override
    {
        // Keyed by tile, unlike the maps keyed by square; the first argument plays no part. An
        // unlisted tile gives -1, which has all bits set.
        auto found = tileFlags.find({tileX, tileZ});
        return found == tileFlags.end() ? -1 : found->second;
    }
    bool IsVisibleOnLevel(int32_t, int32_t, int32_t, int32_t) override { return true; }
    int32_t SceneryThreshold() override { return 4; }
    void BeginSquareLighting(const SunlightState&) override { ++lightingDepth; ++lightingBegins; }
    void EndSquareLighting() override { --lightingDepth; }

    std::map<Key, SquareContent> squares;
    std::map<Key, int32_t> tileFlags;
    std::vector<Key> terrainRenders;
    std::vector<std::pair<Key, size_t>> bucketRenders;
    // Back at 0 when begins and ends balance; `lightingBegins` keeps the total, so a pair that
    // never ran can be told from one that closed.
    int lightingDepth = 0;
    int lightingBegins = 0;
};

// Each kind of call has its own log, so order is kept within a kind but not between, say, a line
// and a sprite.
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
    struct Quad {
        GpuTexture* texture;
        int32_t x1, y1, x2, y2;
        float s1, t1, s2, t2;
        float angle, pivotX, pivotY;
    };
    struct Polygon {
        std::vector<Point> points;
        std::vector<int32_t> indices;
        uint32_t colour;
    };
    void BeginTarget(FrameBuffer*, int32_t size) override
    {
        ++targetDepth;
        // Stays after EndTarget and holds the size of the latest target.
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
        // The sprite itself is not kept; a test can check place, size and colour, but not which
        // image was drawn.
        sprites.push_back({x, y, width, height, colour});
    }
    void DrawRotatedQuad(GpuTexture* texture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float s1, float t1,
                         float s2, float t2, uint32_t, float angle, float pivotX, float pivotY) override
    {
        quads.push_back({texture, x1, y1, x2, y2, s1, t1, s2, t2, angle, pivotX, pivotY});
    }
    void FillPolygon(std::span<const Point> points, std::span<const int32_t> indices, uint32_t colour) override
    {
        // Copies both spans, since they may refer to storage that the caller reuses after the
        // call.
        polygons.push_back({{points.begin(), points.end()}, {indices.begin(), indices.end()}, colour});
    }
    void Flush() override { ++flushes; }

    std::vector<Line> lines;
    std::vector<Sprite> sprites;
    std::vector<Quad> quads;
    std::vector<Polygon> polygons;
    int targetDepth = 0;
    int targetSize = 0;
    int flushes = 0;
};

// Squares and areas of the element collection from tables.
class TableAreas final : public MapElementAreas {
public:
    struct SquareEntry {
        SquareKind kind = SquareKind::Plain;
        // Value-initialised, so assigning {} to an entry declares a plain square.
        ZoneTable zones {};
    };
    SquareKind Square(int32_t x, int32_t z, int32_t, ZoneTable& zones) override
    {
        auto found = squares.find({x, z});
        // An unlisted square is None and leaves `zones` untouched.
        if (found == squares.end())
            return SquareKind::None;
        zones = found->second.zones;
        return found->second.kind;
    }
    // One area over the whole world unless `notReady`; the tile does not choose among areas.
    bool AreaElements(int32_t tileX, int32_t tileZ, std::span<const MapAreaElement>& out) override
    {
        // Logged before the readiness check, so a refused request is recorded too.
        areaTiles.push_back({tileX, tileZ});
        if (notReady)
            return false;
        out = elements;
        return true;
    }
    std::map<std::pair<int32_t, int32_t>, SquareEntry> squares;
    std::vector<MapAreaElement> elements;
    std::vector<std::pair<int32_t, int32_t>> areaTiles;
    bool notReady = false;
};

}
