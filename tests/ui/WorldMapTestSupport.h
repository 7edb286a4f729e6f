/*
 * Drives a world map in a test without archives, a renderer or a connection. A test builds areas
 * with DecodeArea or MakeArea, puts them and any table entries into the public fields of
 * FakeWorldMapServices, and hands that object to the map code as its services. LoadToReady then
 * steps the state, and the test reads the counters and record vectors to see what was asked for
 * and sent. Nothing here clears those counters or records, so they add up over the life of the
 * services object.
 */
#pragma once

// A world map's application stand-in: archives answering from memory (Pending a set number of
// times first), definitions from tables, and records of every trigger, option, teleport and
// message the map sends.

#include "core/HeapShared.h"
#include "ui/WorldMapComponent.h"
#include "ui/WorldMapTypes.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kiln_test {

// A path that can't be opened gives an empty vector, not an error, so a wrong path first shows up
// in whatever uses the bytes.
inline std::vector<uint8_t> ReadWorldMapFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A decoded area from its two files.
inline hvn::SharedPtr<hvn::WorldMapArea> DecodeArea(int32_t index, const std::vector<uint8_t>& group0,
                                                    const std::vector<uint8_t>& group1)
{
    auto area = hvn::MakeHeapShared<hvn::WorldMapArea>();
    area->index = index;
    // A failed decode drops the half-filled area and returns an empty pointer, so callers must
    // test the result before using it.
    if (!area->Decode(group0, group1))
        return {};
    return area;
}

// An area with one section mapping the map rectangle (mx, mz, w, h) to the world at (wx, wz).
inline hvn::SharedPtr<hvn::WorldMapArea> MakeArea(int32_t index, int32_t mx, int32_t mz, int32_t w, int32_t h,
                                                  int32_t wx, int32_t wz, int32_t defaultZoom = 100)
{
    auto area = hvn::MakeHeapShared<hvn::WorldMapArea>();
    area->index = index;
    area->name.AssignCString("area");
    area->secondName.AssignCString("Area");
    area->byteValue = defaultZoom;
    hvn::WorldMapArea::ChunkMapping m;
    m.level = 0;
    // first is the world side and second the map side. Both take the same w and h, so the mapping
    // is a pure shift: with mx = 10 and wx = 3200, map column 15 stands for world column 3205.
    m.first = { wx, wz, w, h };
    m.second = { mx, mz, w, h };
    area->mappings.push_back(m);
    area->firstMappingBounds = m.first;
    area->secondMappingBounds = m.second;
    // The origin is the middle of the world rectangle, rounded down by the integer division for
    // positive sizes: wx = 3200 and w = 64 give 3232, and w = 65 gives the same.
    area->originX = wx + w / 2;
    area->originZ = wz + h / 2;
    return area;
}

// Counts releases through a pointer it does not own, so the counter must outlive the image. Each
// call to ReleaseGLObjects adds one, so a double release shows as an extra count.
struct CountingImage final : hvn::WorldMapImage {
    explicit CountingImage(int32_t* releases) : releases(releases) {}
    void ReleaseGLObjects() override { ++*releases; }
    int32_t* releases;
};

// Field order matters, as RunTrigger fills this by position. The defaulted comparison lets a test
// match a whole record at once.
struct Trigger {
    int32_t slot, elementId, category, x, y;
    bool operator==(const Trigger&) const = default;
};

struct Option {
    std::string text;
    int32_t option, elementId, category;
    bool operator==(const Option&) const = default;
};

class FakeWorldMapServices : public hvn::WorldMapServices {
public:
    hvn::ArchiveStatus RequireTileIndex() override { return Answer(indexPending, hvn::ArchiveStatus::Ready); }
    bool TileGroupByNameHash(int32_t hash, int32_t& group) override
    {
        // The hash is kept even when the lookup fails. A negative tileGroup plays the part of a
        // name that isn't in the index.
        askedHash = hash;
        group = tileGroup;
        return tileGroup >= 0;
    }
    hvn::ArchiveStatus FetchTileData(int32_t, std::vector<uint8_t>& out) override
    {
        // A Pending answer returns before the count, so tileFetches holds finished fetches,
        // including those that end in NotFound. With tilesPending = 2, three calls leave it at 1.
        if (Answer(tilesPending, hvn::ArchiveStatus::Ready) == hvn::ArchiveStatus::Pending)
            return hvn::ArchiveStatus::Pending;
        ++tileFetches;
        if (!tilesPresent)
            return hvn::ArchiveStatus::NotFound;
        out = tiles;
        return hvn::ArchiveStatus::Ready;
    }
    hvn::ArchiveStatus FetchImage(int32_t group, int32_t, std::vector<uint8_t>& out) override
    {
        if (Answer(imagesPending, hvn::ArchiveStatus::Ready) == hvn::ArchiveStatus::Pending)
            return hvn::ArchiveStatus::Pending;
        // Group 2 gets the overview bytes and any other group the detail bytes; the file id is
        // ignored. Both kinds draw on the one imagesPending counter.
        const auto& file = group == 2 ? overviewFile : detailFile;
        overviewFetches += group == 2 ? 1 : 0;
        if (file.empty())
            return hvn::ArchiveStatus::NotFound;
        out = file;
        return hvn::ArchiveStatus::Ready;
    }
    bool DefinitionsReady() override { return Answer(definitionsPending, hvn::ArchiveStatus::Ready) == hvn::ArchiveStatus::Ready; }
    int32_t ElementDefinitionCount() override { return elementCount; }
    hvn::ArchiveStatus Location(int32_t id, hvn::WorldMapLocationInfo& out) override
    {
        if (Answer(locationPending, hvn::ArchiveStatus::Ready) == hvn::ArchiveStatus::Pending)
            return hvn::ArchiveStatus::Pending;
        auto it = locations.find(id);
        if (it == locations.end())
            return hvn::ArchiveStatus::NotFound;
        out = it->second;
        return hvn::ArchiveStatus::Ready;
    }
    hvn::ArchiveStatus Element(int32_t id, hvn::WorldMapElementInfo& out) override
    {
        auto it = elementDefinitions.find(id);
        if (it == elementDefinitions.end())
            return hvn::ArchiveStatus::NotFound;
        out = it->second;
        // Table entries may leave the id negative, and the key is filled in on the returned copy:
        // an entry stored under 12 with id -1 comes back with id 12, while the table keeps -1.
        if (out.id < 0)
            out.id = id;
        return hvn::ArchiveStatus::Ready;
    }
    // Requests are only logged; MapScene answers from the table whether or not the scene was
    // requested first.
    void RequestMapScene(int32_t id) override { requestedScenes.push_back(id); }
    hvn::ArchiveStatus MapScene(int32_t id, hvn::WorldMapSceneInfo& out) override
    {
        auto it = scenes.find(id);
        if (it == scenes.end())
            return hvn::ArchiveStatus::NotFound;
        out = it->second;
        return hvn::ArchiveStatus::Ready;
    }
    hvn::WorldMapSettingsInfo Settings() override { return settings; }
    bool RequestFont(int32_t) override { return Answer(fontsPending, hvn::ArchiveStatus::Ready) == hvn::ArchiveStatus::Ready; }
    hvn::ArchiveStatus StaticElements(const hvn::WorldMapArea&, std::vector<hvn::WorldMapStaticElement>& out) override
    {
        out = staticElements;
        return hvn::ArchiveStatus::Ready;
    }
    bool RestrictedGateOpen() override { return gateOpen; }
    bool LoginFlagSet() override { return loginFlag; }
    hvn::SharedPtr<hvn::WorldMapArea> FindArea(int32_t id) override
    {
        // Null entries are skipped and the first match wins. defaultArea is a separate field, so
        // an area set there is found by id only if it is in areas too.
        for (const auto& a : areas)
            if (a && a->index == id)
                return a;
        return {};
    }
    hvn::SharedPtr<hvn::WorldMapArea> DefaultArea() override { return defaultArea; }
    size_t AreaCount() override { return areas.size(); }
    // The index must be below AreaCount(), which counts null entries as well.
    hvn::SharedPtr<hvn::WorldMapArea> AreaAt(size_t i) override { return areas[i]; }
    std::unique_ptr<hvn::WorldMapImage> MakeTexture(const uint8_t* rgba, int32_t w, int32_t h) override
    {
        if (noDevice)
            return nullptr;
        ++texturesMade;
        // Copies the pixels, four bytes each, so they can be checked after the caller's buffer is
        // gone. Widening to size_t before multiplying keeps the product out of 32-bit arithmetic.
        lastTexture.assign(rgba, rgba + size_t(w) * size_t(h) * 4);
        // The image points at this object's imageReleases, so the services must outlive any
        // release of it.
        return std::make_unique<CountingImage>(&imageReleases);
    }
    uint64_t NowMilliseconds() override { return now; }
    bool LocalPlayerTile(hvn::WorldMapPosition& out) override
    {
        // The position is written even when hasPlayer is false; the return value alone says
        // whether it counts.
        out = player;
        return hasPlayer;
    }
    int32_t RightsLevel() override { return rights; }
    void PointerPosition(int32_t& x, int32_t& y) override
    {
        x = pointerX;
        y = pointerY;
    }
    uint32_t ModifierFlags() override { return modifiers; }
    void RunTrigger(int32_t slot, int32_t elementId, int32_t category, int32_t x, int32_t y) override
    {
        triggers.push_back({ slot, elementId, category, x, y });
    }
    void OfferOption(const hvn::String& text, const hvn::String&, int32_t option, int32_t elementId,
                     int32_t category) override
    {
        // The second string is dropped, so tests can't tell options apart by it.
        options.push_back({ text.CStr(), option, elementId, category });
    }
    bool MenuHasOptions() override { return menuHasOptions; }
    void RunPendingMenuAction(float x, float y) override { menuActions.emplace_back(x, y); }
    void Teleport(int32_t level, int32_t x, int32_t z) override { teleports.push_back({ level, x, z }); }
    bool SendMessage(uint16_t opcode, std::span<const uint8_t> body) override
    {
        // A refused message leaves no record, so messages holds just what was accepted while
        // connected.
        if (!connected)
            return false;
        messages.emplace_back(opcode, std::vector<uint8_t>(body.begin(), body.end()));
        return true;
    }

    // Answers Pending while the counter is above 0, counting it down.
    static hvn::ArchiveStatus Answer(int32_t& pending, hvn::ArchiveStatus then)
    {
        // A counter of 2 gives Pending, Pending, then the final answer from there on, and it stays
        // at 0 until a test sets it again.
        if (pending > 0) {
            --pending;
            return hvn::ArchiveStatus::Pending;
        }
        return then;
    }

    // One counter for each kind of request, shared by all ids of that kind: with locationPending =
    // 1, asking for two locations in turn delays only the first.
    int32_t indexPending = 0, tilesPending = 0, imagesPending = 0, definitionsPending = 0, locationPending = 0,
            fontsPending = 0;
    int32_t tileGroup = 7;
    int32_t askedHash = 0;
    bool tilesPresent = true;
    std::vector<uint8_t> tiles;
    int32_t tileFetches = 0;
    std::vector<uint8_t> overviewFile;
    std::vector<uint8_t> detailFile;
    int32_t overviewFetches = 0;
    // No texture can be made (as without a renderer).
    bool noDevice = false;
    int32_t elementCount = 100;
    std::map<int32_t, hvn::WorldMapLocationInfo> locations;
    std::map<int32_t, hvn::WorldMapElementInfo> elementDefinitions;
    std::vector<int32_t> requestedScenes;
    std::map<int32_t, hvn::WorldMapSceneInfo> scenes;
    hvn::WorldMapSettingsInfo settings;
    std::vector<hvn::WorldMapStaticElement> staticElements;
    bool gateOpen = false;
    bool loginFlag = false;
    std::vector<hvn::SharedPtr<hvn::WorldMapArea>> areas;
    hvn::SharedPtr<hvn::WorldMapArea> defaultArea;
    int32_t texturesMade = 0;
    int32_t imageReleases = 0;
    std::vector<uint8_t> lastTexture;
    // The clock stands still until a test changes it, which keeps timed behaviour repeatable.
    uint64_t now = 1000000;
    hvn::WorldMapPosition player;
    bool hasPlayer = true;
    int32_t rights = 0;
    int32_t pointerX = 0, pointerY = 0;
    uint32_t modifiers = 0;
    std::vector<Trigger> triggers;
    std::vector<Option> options;
    bool menuHasOptions = false;
    std::vector<std::pair<float, float>> menuActions;
    std::vector<hvn::WorldMapPosition> teleports;
    bool connected = true;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> messages;
};

// Runs load steps until the state is ready or the limit is reached; the steps taken.
inline int32_t LoadToReady(hvn::WorldMapState& state, int32_t limit = 100)
{
    int32_t steps = 0;
    // The limit ends the loop when loading never finishes. A state that is already ready returns
    // 0; a result equal to the limit may mean either outcome, so check loadStage to tell them
    // apart.
    while (state.loadStage < hvn::WorldMapState::kReadyStage && steps < limit) {
        state.LoadStep();
        ++steps;
    }
    return steps;
}

} // namespace kiln_test
