#pragma once

#include "renderer/map/MapViewSources.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hvn {

class ConfigDefinitions;
class Scene;

// What the minimap's map view reads of the registry: object footprints and map element
// definitions. Each object is read through its hook at each call. Main thread only.
class AppMinimapDefinitions final : public MapDefinitionSource {
public:
    explicit AppMinimapDefinitions(std::function<const ConfigDefinitions*()> registry);

    [[nodiscard]] bool FindObject(int32_t objectId, int32_t level, MapObjectTraits& out) override;
    // FIXME: object definitions carry no map-scene or map-icon ids yet, so no map scene is ever
    // asked for.
    [[nodiscard]] bool FindMapScene(int32_t, MapSceneTraits&) override { return false; }
    [[nodiscard]] bool GetSprite(int32_t, MapSceneSprite&) override { return false; }
    [[nodiscard]] SharedRef<MapElementDefinition> FindElement(int32_t elementId) override;
    [[nodiscard]] VariableReader* Variables() override { return nullptr; }
    // FIXME: elements with a transform list and element sprites wait for the map-scene sprite
    // cache in the application; such elements draw nothing.
    [[nodiscard]] SharedRef<MapElementDefinition> ResolveTransform(const MapElementDefinition&) override { return {}; }
    [[nodiscard]] bool GetElementSprite(const MapElementDefinition&, MapSceneSprite&) override { return false; }

private:
    std::function<const ConfigDefinitions*()> m_registry;
};

// The map view's drawing step over the current scene: the scene's grid of squares, each square's
// terrain and its placed objects (whose walls the map draws). Main thread only.
class AppMinimapScene final : public MapSceneSource {
public:
    explicit AppMinimapScene(std::function<Scene*()> scene);

    [[nodiscard]] Cell GetCell(int32_t squareX, int32_t squareZ) override;
    [[nodiscard]] MapDrawableStatus Terrain(int32_t squareX, int32_t squareZ) override;
    // FIXME: the terrain is not rendered into the map buffer yet (the scene's render state does
    // not run a view over one square's subtree); the map shows the squares' walls on black.
    void RenderTerrain(int32_t, int32_t, int32_t) override {}
    [[nodiscard]] bool CollectEntityIcons(int32_t, int32_t, std::vector<MapEntityIcon>&) override { return true; }
    [[nodiscard]] std::span<const MapPlacement> Placements(int32_t squareX, int32_t squareZ) override;
    // No tile buckets are read yet: scenery models are not drawn into the map.
    [[nodiscard]] MapDrawableStatus Bucket(int32_t, int32_t, int32_t, int32_t) override { return {}; }
    void RenderBucket(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    [[nodiscard]] int32_t TileFlags(int32_t, int32_t, int32_t) override { return -1; }
    [[nodiscard]] bool IsVisibleOnLevel(int32_t viewLevel, int32_t tileLevel, int32_t, int32_t) override
    {
        return tileLevel <= viewLevel;
    }
    [[nodiscard]] int32_t SceneryThreshold() override { return 4; }
    void BeginSquareLighting() override {}
    void EndSquareLighting() override {}

private:
    std::function<Scene*()> m_scene;
    std::vector<MapPlacement> m_placements;
};

// The element collection over the current scene: built squares are plain squares, squares still
// loading are retried. FIXME: the world map areas' element lists are not read yet, so every area
// answers an empty list.
class AppMinimapAreas final : public MapElementAreas {
public:
    explicit AppMinimapAreas(std::function<Scene*()> scene);

    [[nodiscard]] SquareKind Square(int32_t squareX, int32_t squareZ, int32_t level, ZoneTable& zones) override;
    [[nodiscard]] bool AreaElements(int32_t, int32_t, std::span<const MapAreaElement>& out) override
    {
        out = {};
        return true;
    }

private:
    std::function<Scene*()> m_scene;
};

} // namespace hvn
