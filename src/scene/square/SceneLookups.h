#pragma once

#include "scene/TileFlagGrid.h"
#include "scene/square/SceneryPlacement.h"
#include "scene/square/SquareFiles.h"
#include "scene/square/SquareLights.h"

namespace hvn {

class ConfigDefinitions;
class Scene;

// The square-content builders read tile flags and ground heights through small interfaces, so that
// they can be fed by hand; these answer them from a live scene.
class SceneTileFlags final : public TileFlagLookup {
public:
    explicit SceneTileFlags(const Scene& scene) : m_grid(scene) {}
    [[nodiscard]] int32_t Flags(int32_t level, int32_t tileX, int32_t tileZ) const override
    {
        return m_grid.GetFlags(level, tileX, tileZ);
    }

private:
    TileFlagGrid m_grid;
};

// Lights are lifted by the ground of the alternate surface where a square has one; the height the
// query writes is taken whatever its status (0 or -1 where it has no answer).
class SceneGroundHeights final : public GroundHeightLookup {
public:
    explicit SceneGroundHeights(const Scene& scene) : m_scene(scene) {}
    [[nodiscard]] int32_t Height(int32_t level, int32_t x, int32_t z) const override;

private:
    const Scene& m_scene;
};

// The object definitions (type 6) of the definition registry. Pending until the registry is ready
// and while a definition loads; a registry without a scenery manager answers NotFound, so that
// the squares do not wait for definitions that never come.
class ConfigSceneryDefinitions final : public SceneryDefinitionLookup {
public:
    static constexpr uint32_t kSceneryType = 6;

    explicit ConfigSceneryDefinitions(const ConfigDefinitions& registry) : m_registry(registry) {}
    [[nodiscard]] ArchiveStatus Find(int32_t id, SharedPtr<SceneryDefinition>& out) override;

private:
    const ConfigDefinitions& m_registry;
};

} // namespace hvn
