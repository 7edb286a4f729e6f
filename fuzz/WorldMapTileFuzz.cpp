// The world map's readers of outside bytes over arbitrary input: the first byte picks the tile
// data file (0) or the detail file with its PNG and overlays (any other value); the rest is the
// file. A one-section area 192 x 128 tiles loads through every stage; nothing may read outside
// the file, crash or leak, and the loading must reach its last stage.

#include "core/HeapShared.h"
#include "core/ReportHook.h"
#include "ui/WorldMapState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace hvn;

class QuietHook final : public ReportHook {
public:
    void Report(const char*, const char*, int, const char*, va_list) override {}
};

class FileServices final : public WorldMapServices {
public:
    ArchiveStatus RequireTileIndex() override { return ArchiveStatus::Ready; }
    bool TileGroupByNameHash(int32_t, int32_t& group) override
    {
        group = 0;
        return true;
    }
    ArchiveStatus FetchTileData(int32_t, std::vector<uint8_t>& out) override
    {
        out = tiles;
        return ArchiveStatus::Ready;
    }
    ArchiveStatus FetchImage(int32_t group, int32_t, std::vector<uint8_t>& out) override
    {
        if (group != WorldMapState::kDetailGroup)
            return ArchiveStatus::NotFound;
        out = detail;
        return ArchiveStatus::Ready;
    }
    bool DefinitionsReady() override { return true; }
    int32_t ElementDefinitionCount() override { return 64; }
    ArchiveStatus Location(int32_t id, WorldMapLocationInfo& out) override
    {
        out.mapElementId = id % 80 - 8;
        out.mapSceneId = id % 3 == 0 ? 5 : -1;
        out.rotate = uint8_t(id & 1);
        return ArchiveStatus::Ready;
    }
    ArchiveStatus Element(int32_t id, WorldMapElementInfo& out) override
    {
        out.id = id;
        return ArchiveStatus::Ready;
    }
    bool RequestFont(int32_t) override { return true; }
    SharedPtr<WorldMapArea> FindArea(int32_t) override { return area; }

    std::vector<uint8_t> tiles;
    std::vector<uint8_t> detail;
    SharedPtr<WorldMapArea> area;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHook quiet;
    static ReportHook* previous = PushReportHook(&quiet);
    (void)previous;
    if (size == 0)
        return 0;
    FileServices services;
    services.area = MakeHeapShared<WorldMapArea>();
    WorldMapArea::ChunkMapping section;
    section.first = { 3200, 3200, 127, 127 };
    section.second = { 100, 64, 127, 127 };
    services.area->mappings.push_back(section);
    services.area->secondMappingBounds = section.second;
    std::vector<uint8_t>& file = data[0] == 0 ? services.tiles : services.detail;
    file.assign(data + 1, data + size);
    WorldMapState state(services, nullptr);
    state.SelectArea(1);
    for (int32_t step = 0; step < 64 && state.loadStage < WorldMapState::kReadyStage; ++step)
        state.LoadStep();
    if (state.loadStage != WorldMapState::kReadyStage)
        std::abort();
    for (int32_t sx = 0; sx < 4; ++sx)
        for (int32_t resolution : { 32, 64, 512 })
            (void)state.BuildSquarePixels(sx, 0, resolution);
    return 0;
}
