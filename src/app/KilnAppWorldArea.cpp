// The camera's pending world-area load: before the world is entered the tick loads the map area
// around the tile the camera asks for and keeps its progress until the area is ready.
#include "app/KilnApp.h"

#include "archive/ArchiveStore.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/CoordMapDefinition.h"
#include "handlers/HandlerContext.h"
#include "scene/SceneManager.h"
#include "scene/SceneMapSource.h"
#include "scene/SquareZoneTable.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kCoordMapType = 83;
// Scene units along one side of a tile: tile 10 begins at 5120.
constexpr int32_t kAreaTileUnits = 512;
// Prefetching waits while an area load is at or below this.
constexpr int32_t kPrefetchThreshold = 90;

} // namespace

// Answers true when there is no handler context or no active request. During a load the comparison
// is strict: a progress of 90 still holds prefetching back, 91 lets it go on.
bool KilnApp::AreaLoadAllowsPrefetch() const
{
    const HandlerContext* context = m_subsystems.handlerContext.get();
    if (context == nullptr)
        return true;
    const WorldAreaRequest& request = context->world.areaRequest;
    return !request.IsActive() || request.progress > kPrefetchThreshold;
}

void KilnApp::RunPendingAreaLoad()
{
    HandlerContext* context = m_subsystems.handlerContext.get();
    SceneManager* scenes = m_subsystems.sceneManager.get();
    if (context == nullptr || scenes == nullptr)
        return;
    // Counts every call that finds its subsystems, with or without a request, so UpdateMapSquares
    // gets a new tick value each time.
    ++m_areaLoadTick;
    WorldAreaRequest& request = context->world.areaRequest;
    if (!request.IsActive())
        return;
    // Ends the request for success and failure alike. The zone tables go with it and are made
    // again when a later request needs them.
    const auto finish = [&] {
        request.Clear();
        m_areaZoneTables.reset();
    };

    // An empty reference means the area is not resolved yet. The plain returns in this block leave
    // the request untouched, so the next tick tries again; only finish gives up. Once the
    // reference is set, later ticks skip straight to the scene.
    if (!request.reference) {
        m_areaProgressShown = 0;
        ConfigDefinitions* definitions = m_subsystems.definitions.get();
        auto* maps = definitions != nullptr && definitions->IsReady()
            ? dynamic_cast<CoordMapDefinitionManager*>(definitions->Manager(kCoordMapType))
            : nullptr;
        ArchiveStore* store = m_subsystems.archiveStore.get();
        if (maps == nullptr || !maps->IsLoaded() || store == nullptr)
            return;
        if (!m_areaZoneTables) {
            ArchiveHandle* handle = store->Handles().Find(SquareZoneTableCache::kArchive);
            if (handle == nullptr)
                return;
            m_areaZoneTables = std::make_unique<SquareZoneTableCache>(store, handle);
        }
        SharedPtr<SquareZoneTable> table;
        // Tables are kept per square of 64 tiles: tile x 3210 lies in square 50, which covers 3200
        // to 3263.
        const ArchiveStatus status = m_areaZoneTables->Get(table, request.x >> 6, request.y >> 6);
        if (status == ArchiveStatus::Pending)
            return;
        if (status != ArchiveStatus::Ready || !table) {
            finish();
            return;
        }
        // The zone of the tile within its square: 8 tiles a zone, zone x major.
        const int32_t key = table->values[size_t((request.x & 0x38) | ((request.y >> 3) & 7))];
        // A key of 0 means no map here and is not looked up; it ends the request just as an
        // unknown key does.
        const int32_t id = key != 0 ? maps->FindByKey(key) : -1;
        if (id < 0) {
            finish();
            return;
        }
        ArchiveStatus found = ArchiveStatus::NotFound;
        const SharedRef<CoordMapDefinition>* map = maps->Get(id, &found);
        if (map == nullptr || !*map) {
            // A definition still on its way keeps the request for the next tick; any other failure
            // ends it.
            if (found != ArchiveStatus::Pending)
                finish();
            return;
        }
        request.reference = MakeSceneMapSource(*map);
    }

    const Vector3f position {float(request.x * kAreaTileUnits), 0.0f, float(request.y * kAreaTileUnits)};
    const SceneRef& current = scenes->GetCurrentScene();
    // Scenes are matched by the definition object they were made from, so a scene that already
    // shows the area is updated further instead of being replaced on each tick.
    const bool sameArea =
        current && current->MapSource() && current->MapSource()->MapRef().Get() == request.reference->MapRef().Get();
    if (!sameArea) {
        const SceneRef& made = scenes->CreateScene(request.reference, 0, 0, SceneManager::kDefaultMaxSquareX,
                                                   SceneManager::kDefaultMaxSquareZ);
        if (made) {
            // Given to a new scene only; one that already shows this area keeps its own level and
            // focus.
            made->focusLevel = request.level;
            made->focusPosition = position;
        }
    }
    const SceneRef& scene = scenes->GetCurrentScene();
    if (!scene) {
        request.progress = 0;
        return;
    }
    // The progress shown never falls during one load.
    const int32_t progress = scene->UpdateMapSquares(m_areaLoadTick, position, Scene::kLoadSceneryZones, 0);
    // If one tick reports 40 and the next 35, the request still shows 40.
    m_areaProgressShown = std::max(m_areaProgressShown, progress);
    request.progress = m_areaProgressShown;
    if (progress >= 100)
        finish();
}

} // namespace hvn
