#pragma once
// A definition registry with every client type over an in-memory archive, for the terrain
// request tests: tile layers (type 4) and bases (type 1) are records of the shared archive,
// the group being the type and the file the id.

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/FakeRecordSource.h"

#include <array>
#include <memory>
#include <vector>

namespace hvn::test {

constexpr uint32_t kTileBaseType = 1;
constexpr uint32_t kTileLayerType = 4;

struct TerrainRegistry {
    TerrainRegistry()
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
    }
    // A layer record naming its material (-1: none).
    void PutLayer(uint32_t id, int32_t material)
    {
        source.Put(kTileLayerType, id, { 3, uint8_t((material >> 8) & 0xFF), uint8_t(material & 0xFF), 0 });
    }
    void PutBase(uint32_t id, int32_t material)
    {
        source.Put(kTileBaseType, id, { 2, uint8_t((material >> 8) & 0xFF), uint8_t(material & 0xFF), 0 });
    }
    // Makes the registry over the records put so far; it builds nothing yet.
    void Make()
    {
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::DefaultCreators(),
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    }
    bool BuildToReady()
    {
        if (!registry)
            Make();
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        return registry->IsReady();
    }

    FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
};

}
