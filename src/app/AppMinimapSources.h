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
