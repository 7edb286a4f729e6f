/*
 * Answers the map view's queries about a live scene's squares and draws their terrain and tile
 * buckets. Square coordinates go through BuiltSquare, and what the square holds becomes a status,
 * a list of placements or a scene node for RenderNode. RenderNode takes its render state from
 * State, which keeps one for as long as the renderer pointer stays the same. BeginSquareLighting
 * and EndSquareLighting go around the draws of a square: the first saves the renderer's sunlight
 * and the second puts it back.
 */
#include "renderer/map/MapSceneSquares.h"

#include "models/terrain/TerrainMesh.h"
#include "renderer/Renderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "scene/BuiltMapSquare.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/SceneryZone.h"
#include "scene/TerrainEntity.h"
#include "scene/TileFlagGrid.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

// Drawing states count from 0 (best) to 5 (nothing); a band past 5 is nothing too.
uint8_t StateOfBand(uint8_t band)
{
    return std::min<uint8_t>(band, 5);
}

} // namespace

MapSceneSquares::MapSceneSquares(std::function<Scene*()> scene, std::function<Renderer*()> renderer)
    : m_scene(std::move(scene))
    , m_renderer(std::move(renderer))
{
}

MapSceneSquares::~MapSceneSquares() = default;

MapSquare* MapSceneSquares::BuiltSquare(int32_t squareX, int32_t squareZ) const
{
    return BuiltMapSquare(m_scene ? m_scene() : nullptr, squareX, squareZ);
}

MapSceneSource::Cell MapSceneSquares::GetCell(int32_t squareX, int32_t squareZ)
{
    Scene* scene = m_scene ? m_scene() : nullptr;
    MapSquareCell* cell = scene != nullptr ? scene->FindMapSquareCell(squareX, squareZ) : nullptr;
    // Empty also covers a missing scene. A cell that is there but gives no built square is Missing
    // instead, so the caller can tell the two cases apart.
    if (cell == nullptr || cell->status == ArchiveStatus::NotFound)
        return Cell::Empty;
    return BuiltSquare(squareX, squareZ) != nullptr ? Cell::Square : Cell::Missing;
}

MapDrawableStatus MapSceneSquares::Terrain(int32_t squareX, int32_t squareZ)
{
    MapDrawableStatus status;
    MapSquare* square = BuiltSquare(squareX, squareZ);
    if (square == nullptr || !square->terrain)
        return status;
    const TerrainEntity& terrain = *square->terrain;
    status.exists = true;
    // One level with triangles is enough; null entries and meshes without triangles do not count.
    const bool geometry = std::any_of(terrain.levelMeshes.begin(), terrain.levelMeshes.end(),
                                      [](const std::unique_ptr<TerrainMesh>& mesh) {
                                          return mesh != nullptr && mesh->triangleCount > 0;
                                      });
    // Hidden terrain still exists and reports its states; only drawable turns false.
    status.drawable = geometry && terrain.hidden == 0;
    status.rebuilding = static_cast<bool>(terrain.buildRequest);
    status.ready = terrain.AreResourcesReady();
    status.current = StateOfBand(terrain.detailBand);
    status.target = StateOfBand(terrain.targetDetailBand);
    return status;
}

SceneRenderState* MapSceneSquares::State(Renderer*& renderer)
{
    renderer = m_renderer ? m_renderer() : nullptr;
    if (renderer == nullptr) {
        // The cached state was built over a renderer that is gone, so it is dropped. A later
        // renderer then gets a fresh state even if it has the same address.
        m_state.reset();
        m_stateRenderer = nullptr;
        return nullptr;
    }
    if (!m_state || m_stateRenderer != renderer) {
        m_state = std::make_unique<SceneRenderState>(renderer);
        // The square's drawables prepare their program slots from the renderer's programs.
        m_state->submitSettings.services.cache = &renderer->Programs();
        m_state->submitSettings.services.effectObjects = &renderer->Effects();
        m_stateRenderer = renderer;
    }
    return m_state.get();
}

void MapSceneSquares::RenderNode(SceneNode* node, int32_t stamp, const RenderView& view)
{
    Renderer* renderer = nullptr;
    SceneRenderState* state = State(renderer);
    // The node is tested only after State has run, so a changed or lost renderer is noticed even
    // when there is nothing to draw.
    if (node == nullptr || state == nullptr)
        return;
    node->SetViewStamp(stamp);
    state->walkStamp = stamp;
    state->walkIndex = int32_t(SceneNode::kMapViewSlot);
    // The map shows each square as it stands: no fade between a square's old and new terrain.
    ShaderEffectSet effects = renderer->Effects().Active();
    // Only this local set loses the effect, and it is used for this one subtree.
    effects.Clear(kEffectTransitions);
    state->mainRenderer.RenderSubtree(state, view, node, effects);
    // The items hold the square's meshes, which the scene may let go before the next square.
    state->secondLists.ReleaseAll();
    ++m_subtrees;
}

void MapSceneSquares::RenderTerrain(int32_t squareX, int32_t squareZ, int32_t stamp, const RenderView& view)
{
    MapSquare* square = BuiltSquare(squareX, squareZ);
    if (square == nullptr || !square->terrain)
        return;
    RenderNode(square->terrain->Node(), stamp, view);
}

std::span<const MapPlacement> MapSceneSquares::Placements(int32_t squareX, int32_t squareZ)
{
    // The returned span points into this member, so it holds only until the next call, which
    // clears and refills it.
    m_placements.clear();
    MapSquare* square = BuiltSquare(squareX, squareZ);
    if (square == nullptr)
        return {};
    for (const SharedPtr<SceneryPlacement>& placement : square->sceneryPlacements) {
        if (!placement)
            continue;
        MapPlacement out;
        // The low six bits give the tile within its 64 x 64 square: tile 3210 is 50 * 64 + 10, so
        // its local coordinate is 10.
        out.localX = placement->tileX & 63;
        out.localZ = placement->tileZ & 63;
        out.level = placement->level;
        out.shape = placement->shape;
        out.rotation = placement->rotation & 3;
        out.objectId = placement->definitionId;
        m_placements.push_back(out);
    }
    return m_placements;
}

MapDrawableStatus MapSceneSquares::Bucket(int32_t squareX, int32_t squareZ, int32_t localX, int32_t localZ)
{
    MapDrawableStatus status;
    MapSquare* square = BuiltSquare(squareX, squareZ);
    if (square == nullptr)
        return status;
    SceneEntity* slot = *square->GetTileBucket(localX, localZ);
    // The slot may be empty or hold another kind of entity; the cast gives null for both, and the
    // bucket is reported as not existing.
    auto* zone = dynamic_cast<SceneryZone*>(slot);
    if (zone == nullptr)
        return status;
    status.exists = true;
    status.drawable = true;
    status.current = StateOfBand(zone->detailBand);
    status.target = StateOfBand(zone->targetDetailBand);
    status.ready = zone->GetLoadProgress() >= 1.0f;
    SceneNode* node = zone->Node();
    // Counts the direct children of the zone's node, not their descendants.
    status.itemCount = node != nullptr ? uint32_t(node->Children().size()) : 0;
    return status;
}

void MapSceneSquares::RenderBucket(int32_t squareX, int32_t squareZ, int32_t localX, int32_t localZ, int32_t stamp,
                                   const RenderView& view)
{
    MapSquare* square = BuiltSquare(squareX, squareZ);
    if (square == nullptr)
        return;
    if (SceneEntity* zone = *square->GetTileBucket(localX, localZ))
        RenderNode(zone->Node(), stamp, view);
}

int32_t MapSceneSquares::TileFlags(int32_t level, int32_t tileX, int32_t tileZ)
{
    Scene* scene = m_scene ? m_scene() : nullptr;
    // Without a scene the answer is -1, which has every bit set, so a caller must rule it out
    // before testing single flags.
    return scene != nullptr ? TileFlagGrid(*scene).GetFlags(level, tileX, tileZ) : -1;
}

bool MapSceneSquares::IsVisibleOnLevel(int32_t viewLevel, int32_t tileLevel, int32_t tileX, int32_t tileZ)
{
    Scene* scene = m_scene ? m_scene() : nullptr;
    // Without tile flags the levels alone decide: from view level 1, tiles of levels 0 and 1 show
    // and those of level 2 do not.
    if (scene == nullptr)
        return tileLevel <= viewLevel;
    return TileFlagGrid(*scene).IsDrawnOnLevel(viewLevel, tileLevel, tileX, tileZ);
}

void MapSceneSquares::BeginSquareLighting(const SunlightState& sun)
{
    Renderer* renderer = m_renderer ? m_renderer() : nullptr;
    // A second call before EndSquareLighting does nothing. Saving again would overwrite the
    // scene's sunlight with the map's, and the scene's would be lost.
    if (renderer == nullptr || m_sunSaved)
        return;
    auto& sunlight = renderer->Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
    m_savedSun = sunlight.State();
    m_sunSaved = true;
    sunlight.SetState(sun);
}

void MapSceneSquares::EndSquareLighting()
{
    if (!m_sunSaved)
        return;
    // Cleared before the renderer is looked up, so if there is none the saved sunlight is simply
    // dropped and the next BeginSquareLighting can save anew.
    m_sunSaved = false;
    Renderer* renderer = m_renderer ? m_renderer() : nullptr;
    if (renderer == nullptr)
        return;
    renderer->Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting).SetState(m_savedSun);
}

} // namespace hvn
