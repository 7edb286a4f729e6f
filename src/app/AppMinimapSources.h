#pragma once

#include "archive/ArchiveStatus.h"
#include "renderer/map/MapSceneSpriteCache.h"
#include "renderer/map/MapViewSources.h"
#include "vars/ClientVariableReader.h"
#include "vars/WorldMapAreaList.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace hvn {

class ArchiveStore;
class ConfigDefinitions;
struct ArchiveHandle;
class Scene;
class SpriteAtlas;
class SpriteCache;
class TextureGroupSource;
class VarDomain;
class ZoneSourceMap;

// The map-scene sprites' files from the sprite archive, placed in the interface atlas. Each
// object is read through its hook at each call. Main thread only.
class AppMinimapSpriteSource final : public MapSpriteSource {
public:
    AppMinimapSpriteSource(std::function<TextureGroupSource*()> groups, std::function<SpriteAtlas*()> atlas);

    [[nodiscard]] Status FetchGroup(int32_t spriteId, PacketBuffer& out) override;
    [[nodiscard]] SpriteRefPtr AddToAtlas(const DecodedImage& image) override;

private:
    std::function<TextureGroupSource*()> m_groups;
    std::function<SpriteAtlas*()> m_atlas;
};

// What the minimap's map view reads of the registry: object footprints, map element definitions
// with their sprites from the sprite cache, and the client variables their visibility and
// transforms read. Each object is read through its hook at each call. Main thread only.
class AppMinimapDefinitions final : public MapDefinitionSource {
public:
    // Map-scene sprites kept at once; as many as the map-scene definitions' own cache holds.
    static constexpr int32_t kSceneSpriteCapacity = 256;

    AppMinimapDefinitions(std::function<const ConfigDefinitions*()> registry, std::function<SpriteCache*()> sprites,
                          std::function<VarDomain*()> clientVars, MapSpriteSource& sceneSprites);

    // Objects that can be used (interaction mode 1) have red walls, as on the world map.
    [[nodiscard]] bool FindObject(int32_t objectId, int32_t level, MapObjectTraits& out) override;
    [[nodiscard]] bool FindMapScene(int32_t mapSceneId, MapSceneTraits& out) override;
    // The map scene's sprite from the least-recently-used cache, once placed in the atlas.
    [[nodiscard]] bool GetSprite(int32_t mapSceneId, MapSceneSprite& out) override;
    [[nodiscard]] SharedRef<MapElementDefinition> FindElement(int32_t elementId) override;
    // Null while there is no registry.
    [[nodiscard]] VariableReader* Variables() override;
    [[nodiscard]] SharedRef<MapElementDefinition> ResolveTransform(const MapElementDefinition& element) override;
    // The element's first sprite, frame 0, once the sprite cache has placed it.
    [[nodiscard]] bool GetElementSprite(const MapElementDefinition& element, MapSceneSprite& out) override;

private:
    std::function<const ConfigDefinitions*()> m_registry;
    std::function<SpriteCache*()> m_sprites;
    std::function<VarDomain*()> m_clientVars;
    MapSceneSpriteCache m_sceneSprites;
    // Made over the first registry met; the registry lives as long as the application.
    std::optional<ClientVariableReader> m_variables;
    const ConfigDefinitions* m_variablesOf = nullptr;
};

// The element collection over the current scene: built squares are plain squares, or copied
// ones when the server built them from zones of other places; squares still loading are retried.
// The elements of a tile are those of the first shown world map area with a world rectangle
// holding the tile (edges included), read once from the area's element list; a tile outside
// every area has none.
class AppMinimapAreas final : public MapElementAreas {
public:
    // An area's element list file: Pending while it is on its way, NotFound when the area has
    // none.
    using ElementFile = std::function<ArchiveStatus(const WorldMapArea& area, std::vector<uint8_t>& out)>;

    AppMinimapAreas(std::function<Scene*()> scene, std::function<const WorldMapAreaList*()> areas,
                    ElementFile elementFile);

    [[nodiscard]] SquareKind Square(int32_t squareX, int32_t squareZ, int32_t level, ZoneTable& zones) override;
    // The square's own 8 x 8 zones on `level` from its zone source map (the map's border cells
    // belong to the neighbours); every zone is uncopied on a level outside 0-3.
    static void CopiedZones(const ZoneSourceMap& map, int32_t level, ZoneTable& zones);
    // False while the area's list is on its way. A list that does not decode gives no elements:
    // it is not asked for again until the area list is made again.
    [[nodiscard]] bool AreaElements(int32_t tileX, int32_t tileZ, std::span<const MapAreaElement>& out) override;
    // An area's element list from the tile-data archive: file 1 of the group named after the
    // area. NotFound when the archive has no such group or file.
    [[nodiscard]] static ArchiveStatus FetchElementFile(ArchiveStore& store, ArchiveHandle& tileArchive,
                                                        const WorldMapArea& area, std::vector<uint8_t>& out);
    // The slot of the first shown area with a world rectangle holding the tile; -1 for none.
    [[nodiscard]] static int32_t AreaAt(const WorldMapAreaList& areas, int32_t tileX, int32_t tileZ);

private:
    struct LoadedArea {
        // The area the list was read for: a list made again holds new areas.
        SharedPtr<WorldMapArea> area;
        std::vector<MapAreaElement> elements;
    };

    std::function<Scene*()> m_scene;
    std::function<const WorldMapAreaList*()> m_areas;
    ElementFile m_elementFile;
    // By slot of the area list.
    std::vector<LoadedArea> m_loaded;
};

} // namespace hvn
