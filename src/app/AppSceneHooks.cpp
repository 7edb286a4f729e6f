/*
 * Connects scene data to the player table, area definitions, cameras and minimap.
 * InstallSceneHooks stores callbacks that hold the subsystems by reference, so that object must
 * outlive them. Initial positions go into the table first, and only then does the camera rebind
 * its entities. Separately, the attach hook spends a pending camera reset when the local player
 * joins a scene.
 */
#include "app/AppSceneHooks.h"

#include "app/AppInterfaces.h"
#include "app/AppMinimap.h"
#include "app/Subsystems.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/CoordMapDefinition.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/PlayerRecords.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneMapSource.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kAreaDefinitionType = 83;

} // namespace

void ApplyInitialPositions(EntityTable& players, const InitialPlayerPositions& positions)
{
    // The smaller of the two limits bounds the loop, and index 0 is skipped.
    const int32_t count = std::min(int32_t(players.Capacity()), InitialPlayerPositions::kPlayers);
    for (int32_t index = 1; index < count; ++index) {
        PlayerSlot* slot = players.MakeSlot(index);
        if (slot == nullptr)
            continue;
        if (index == positions.localIndex) {
            const uint32_t v = positions.local;
            // A square is 64 tiles wide, hence the shift by 6: level 1 with tiles x 3222 and z
            // 3270 gives squares 50 and 51.
            slot->level = int32_t((v >> 28) & 3);
            slot->squareX = int32_t(((v >> 14) & 0x3FFF) >> 6);
            slot->squareZ = int32_t((v & 0x3FFF) >> 6);
            continue;
        }
        // The list is indexed by player index, and a missing entry reads as 0, meaning level 0 and
        // square 0, 0. For example, 0x13233 gives level 1, x 0x32 (50) and z 0x33 (51).
        const uint32_t v = size_t(index) < positions.others.size() ? positions.others[size_t(index)] : 0;
        slot->level = int32_t((v >> 16) & 3);
        slot->squareX = int32_t((v >> 8) & 0xFF);
        slot->squareZ = int32_t(v & 0xFF);
    }
    players.RebuildLists();
}

SharedPtr<SceneMapSource> FindAreaDefinition(const ConfigDefinitions* registry, int32_t id)
{
    if (registry == nullptr || !registry->IsReady())
        return {};
    // A dynamic_cast of null is null, so the one test below covers both an absent manager and one
    // of another class.
    auto* areas = dynamic_cast<CoordMapDefinitionManager*>(registry->Manager(kAreaDefinitionType));
    if (areas == nullptr)
        return {};
    const SharedRef<CoordMapDefinition>* map = areas->Get(id, nullptr);
    if (map == nullptr || !*map)
        return {};
    return MakeSceneMapSource(*map);
}

void AppPlayerCameraReset::OnPlayerAttached(PlayerCharacter& player)
{
    LocalPlayerInfo* info = m_subsystems.playerRecords ? m_subsystems.playerRecords->player.get() : nullptr;
    if (info == nullptr || !info->cameraResetPending || info->playerIndex != player.CharacterIndex())
        return;
    // Returning here leaves the request pending, so a later attachment can still carry it out.
    if (!m_subsystems.handlerContext)
        return;
    const SceneHooks& hooks = m_subsystems.handlerContext->sceneHooks;
    // An empty hook counts as false.
    const bool alternate = hooks.defaultAlternateCamera && hooks.defaultAlternateCamera();
    m_subsystems.handlerContext->world.ResetCamera(alternate, SharedPtr<SceneEntity>(player.SharedCharacter()));
    info->cameraResetPending = false;
}

void InstallSceneHooks(Subsystems& s, SceneHooks& hooks)
{
    hooks.initialPositions = [&s](const InitialPlayerPositions& positions) {
        if (s.playerTable)
            ApplyInitialPositions(*s.playerTable, positions);
        // The followed characters may sit in slots the positions have just made.
        if (s.handlerContext && s.handlerContext->world.camera)
            s.handlerContext->world.camera->RebindEntities();
    };
    hooks.areaDefinition = [&s](int32_t id) { return FindAreaDefinition(s.definitions.get(), id); };
    hooks.rebuildMapView = [&s] {
        if (s.interfaces)
            s.interfaces->Minimap().RebuildMapView();
    };
    // Objects the server adds or removes are drawn again into the minimap's map.
    if (s.handlerContext) {
        // This callback lives in the handler context itself, so the context must exist when
        // InstallSceneHooks runs.
        s.handlerContext->mapViewPlacementChange = [&s](const PlacementRecord& record) {
            if (s.interfaces)
                s.interfaces->Minimap().OnPlacementChange(record);
        };
    }
}

} // namespace hvn
