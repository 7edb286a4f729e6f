#pragma once

#include "ui/WorldMapComponent.h"
#include "ui/WorldMapTypes.h"

#include <cstdint>
#include <memory>

namespace hvn {

class ClientVariableReader;
class ConfigDefinitions;
class InterfaceManager;
class KilnApp;

// The application's side of the world map: the one `WorldMapLink` (and so the current state)
// and what the map needs of the application: the tile-data and image archives through the
// archive store, the map element definitions of the registry, the area list, textures while a
// renderer exists, the local player, the pointer, scripts, the console and the game connection.
// Every object is looked up at each call, so remade ones are followed; a missing one answers as
// the neutral defaults of `WorldMapServices` do.
//
// Tile objects are the registry's scenery (type 6), map scenes its type 34, and the settings
// (main area, masking and shadow colours, label fonts) the world map record of the global
// records (group 10). Variable-driven transforms and conditions read the client variables.
//
// Main thread only.
class AppWorldMap final : public WorldMapServices {
public:
    AppWorldMap(KilnApp& app, ConfigDefinitions& definitions, InterfaceManager& interfaces);
    ~AppWorldMap() override;
    AppWorldMap(const AppWorldMap&) = delete;
    AppWorldMap& operator=(const AppWorldMap&) = delete;

    [[nodiscard]] WorldMapLink& Link() { return m_link; }

    // WorldMapServices.
    [[nodiscard]] ArchiveStatus RequireTileIndex() override;
    [[nodiscard]] bool TileGroupByNameHash(int32_t hash, int32_t& group) override;
    void RequestTileGroup(int32_t group) override;
    void RequestImage(int32_t group, int32_t file) override;
    [[nodiscard]] ArchiveStatus FetchTileData(int32_t group, std::vector<uint8_t>& out) override;
    [[nodiscard]] ArchiveStatus FetchImage(int32_t group, int32_t file, std::vector<uint8_t>& out) override;
    [[nodiscard]] bool DefinitionsReady() override;
    [[nodiscard]] int32_t ElementDefinitionCount() override;
    [[nodiscard]] ArchiveStatus Location(int32_t id, WorldMapLocationInfo& out) override;
    [[nodiscard]] ArchiveStatus Element(int32_t id, WorldMapElementInfo& out) override;
    void RequestMapScene(int32_t id) override;
    [[nodiscard]] ArchiveStatus MapScene(int32_t id, WorldMapSceneInfo& out) override;
    [[nodiscard]] WorldMapSettingsInfo Settings() override;
    // The area's own element list, beside its tile data; an area without one, or with a damaged
    // one, lists nothing.
    [[nodiscard]] ArchiveStatus StaticElements(const WorldMapArea& area,
                                               std::vector<WorldMapStaticElement>& out) override;
    [[nodiscard]] bool RequestFont(int32_t fontId) override;
    [[nodiscard]] SharedPtr<WorldMapArea> FindArea(int32_t id) override;
    [[nodiscard]] SharedPtr<WorldMapArea> DefaultArea() override;
    [[nodiscard]] size_t AreaCount() override;
    [[nodiscard]] SharedPtr<WorldMapArea> AreaAt(size_t index) override;
    [[nodiscard]] std::unique_ptr<WorldMapImage> MakeTexture(const uint8_t* rgba, int32_t w, int32_t h) override;
    [[nodiscard]] bool LocalPlayerTile(WorldMapPosition& out) override;
    [[nodiscard]] int32_t RightsLevel() override;
    void PointerPosition(int32_t& x, int32_t& y) override;
    [[nodiscard]] uint32_t ModifierFlags() override;
    void RunTrigger(int32_t slot, int32_t elementId, int32_t category, int32_t x, int32_t y) override;
    void OfferOption(const String& text, const String& target, int32_t option, int32_t elementId,
                     int32_t category) override;
    [[nodiscard]] bool MenuHasOptions() override;
    void RunPendingMenuAction(float x, float y) override;
    void Teleport(int32_t level, int32_t x, int32_t z) override;
    [[nodiscard]] bool SendMessage(uint16_t opcode, std::span<const uint8_t> body) override;

private:
    [[nodiscard]] ArchiveStatus FetchFile(uint32_t archive, int32_t group, int32_t file, std::vector<uint8_t>* out);

    KilnApp& m_app;
    ConfigDefinitions& m_definitions;
    InterfaceManager& m_interfaces;
    std::unique_ptr<ClientVariableReader> m_variables;
    // Last: its state is destroyed before the services it reaches go.
    WorldMapLink m_link;
};

} // namespace hvn
