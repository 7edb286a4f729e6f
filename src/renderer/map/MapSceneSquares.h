#pragma once

#include "renderer/map/MapViewSources.h"
#include "shaders/BlockEffects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class MapSquare;
class Renderer;
class Scene;
class SceneNode;
class SceneRenderState;

// The map view's drawing step over a live scene: the scene's grid of map squares, each square's
// terrain and scenery zones, their drawing states and the tile flags, with the terrain and the
// zones' models rendered through a scene renderer of its own into the map view's target. While a
// square is drawn the renderer's sunlight is the map's and the terrain transitions are off.
// The scene and the renderer are read through their hooks at each call, so remade ones are
// followed; a missing hook or a null answer is an object that is not there.
//
// Main thread only; GL work is recorded through the render context.
class MapSceneSquares final : public MapSceneSource {
public:
    MapSceneSquares(std::function<Scene*()> scene, std::function<Renderer*()> renderer);
    ~MapSceneSquares() override;
    MapSceneSquares(const MapSceneSquares&) = delete;
    MapSceneSquares& operator=(const MapSceneSquares&) = delete;

    [[nodiscard]] Cell GetCell(int32_t squareX, int32_t squareZ) override;
    // The terrain's detail band is its state (5 and above: nothing); it is drawable with a level
    // mesh that has triangles while it is not hidden, rebuilding while a build is asked for, and
    // ready once the textures of its meshes have arrived.
    [[nodiscard]] MapDrawableStatus Terrain(int32_t squareX, int32_t squareZ) override;
    void RenderTerrain(int32_t squareX, int32_t squareZ, int32_t stamp, const RenderView& view) override;
    // The scene's entities carry no map icons yet: there is nothing to collect and nothing missing.
    [[nodiscard]] bool CollectEntityIcons(int32_t, int32_t, std::vector<MapEntityIcon>&) override { return true; }
    [[nodiscard]] std::span<const MapPlacement> Placements(int32_t squareX, int32_t squareZ) override;
    // The scenery zone holding the tile: its band is its state; ready once it stands at its
    // target band with every object's model final.
    [[nodiscard]] MapDrawableStatus Bucket(int32_t squareX, int32_t squareZ, int32_t localX, int32_t localZ) override;
    void RenderBucket(int32_t squareX, int32_t squareZ, int32_t localX, int32_t localZ, int32_t stamp,
                      const RenderView& view) override;
    [[nodiscard]] int32_t TileFlags(int32_t level, int32_t tileX, int32_t tileZ) override;
    [[nodiscard]] bool IsVisibleOnLevel(int32_t viewLevel, int32_t tileLevel, int32_t tileX, int32_t tileZ) override;
    // Scenery is drawn over terrain of any detail band that has geometry.
    [[nodiscard]] int32_t SceneryThreshold() override { return 4; }
    void BeginSquareLighting(const SunlightState& sun) override;
    void EndSquareLighting() override;

    // How many subtrees were handed to the scene renderer so far.
    [[nodiscard]] uint64_t SubtreesRendered() const { return m_subtrees; }

private:
    [[nodiscard]] MapSquare* BuiltSquare(int32_t squareX, int32_t squareZ) const;
    // The render state over the current renderer, made again when the renderer changes; null
    // without a renderer.
    [[nodiscard]] SceneRenderState* State(Renderer*& renderer);
    void RenderNode(SceneNode* node, int32_t stamp, const RenderView& view);

    std::function<Scene*()> m_scene;
    std::function<Renderer*()> m_renderer;
    std::unique_ptr<SceneRenderState> m_state;
    Renderer* m_stateRenderer = nullptr;
    std::vector<MapPlacement> m_placements;
    // The renderer's sunlight while a square is drawn with the map's.
    SunlightState m_savedSun;
    bool m_sunSaved = false;
    uint64_t m_subtrees = 0;
};

} // namespace hvn
