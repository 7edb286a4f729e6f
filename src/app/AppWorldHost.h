#pragma once

#include "app/AppMode.h"
#include "world/CharacterStep.h"
#include "world/WorldResetHost.h"
#include "world/WorldState.h"
#include "world/WorldTickHost.h"

#include <cstdint>
#include <functional>

namespace hvn {

class AppWorldEffects;
class Character;
class EntityHashTable;
class EntityTable;
class HintManager;
class OverlayInstanceList;
class PlacementChangeQueue;
class ServerConnection;
class TileEntityRegistry;
class TilePathSlots;
struct LocalPlayerInfo;
struct Subsystems;

// What the option menu's picking found last; the load acknowledgement and the application's
// own reset put it back to nothing picked.
struct PickingRecord {
    int32_t entity = 0;
    int32_t distance = 0x7FFFFFFF;
    int32_t kind = 0;
    int64_t stamp = 0;

    void Reset() { *this = PickingRecord {}; }
};

// Lets every tile path go on each mode change, whichever the two modes are.
//
// Main thread only.
class TilePathSlotsModeLink final : public AppModeListener {
public:
    explicit TilePathSlotsModeLink(TilePathSlots& slots) : m_slots(slots) {}
    void OnModeChanged(AppMode, AppMode) override;

private:
    TilePathSlots& m_slots;
};

// Tells the world state (with the scene manager it resets) and the world's projectiles and spot
// effects of each application mode change.
// The world state lives in the handler context, which is made after this link: until then the
// link has nothing to tell. Main thread only.
class WorldStateModeLink final : public AppModeListener {
public:
    explicit WorldStateModeLink(Subsystems& subsystems) : m_subsystems(subsystems) {}
    void OnModeChanged(AppMode current, AppMode next) override;

private:
    Subsystems& m_subsystems;
};

// The world state's side of the application: its tick, reset and load acknowledgement walk the
// application's own tables and services through this host. Each object is borrowed; a missing
// one (null, or an empty hook) is a collection with nothing in it or a service that answers its
// fallback. Main thread only.
class AppWorldHost final : public WorldTickHost,
                           public WorldResetHost,
                           public LoadAcknowledgementLink,
                           public CharacterTargetResolver {
public:
    struct Objects {
        EntityTable* players = nullptr;
        EntityHashTable* npcs = nullptr;
        // Required by the scene services and the rebuild: the application makes it at start-up,
        // before any tick reaches the world.
        SceneManager* scenes = nullptr;
        PlacementChangeQueue* placements = nullptr;
        TileEntityRegistry* itemStacks = nullptr;
        TilePathSlots* tilePaths = nullptr;
        HintManager* hints = nullptr;
        PickingRecord* picking = nullptr;
        // The spot effects and the projectiles.
        AppWorldEffects* effects = nullptr;
        // The tick's overlay list, which the tick empties before the entities fill it.
        OverlayInstanceList* overlays = nullptr;
    };
    struct Hooks {
        std::function<const LocalPlayerInfo*()> localPlayer;
        std::function<int32_t()> appMode;
        // Whether the main render context has its drawing surface.
        std::function<bool()> drawingSurface;
        std::function<double()> frameDeltaSeconds;
        // The application's frame counter, which effects ask their completion tickets with.
        std::function<int32_t()> frameNumber;
        std::function<uint64_t()> frameMilliseconds;
        // The game connection, or null when there is none.
        std::function<ServerConnection*()> gameConnection;
        std::function<void()> clearDefinitionCaches;
        std::function<void()> pumpConnections;
    };

    AppWorldHost(const Objects& objects, Hooks hooks);
    // The objects as they are now: creation steps remake the tables and the scene manager.
    void SetObjects(const Objects& objects) { m_objects = objects; }

    // WorldTickHost
    void ClearOverlayInstances() override;
    [[nodiscard]] WorldLocalPlayer LocalPlayer() override;
    [[nodiscard]] size_t ActivePlayerCount() override;
    [[nodiscard]] bool ActivePlayer(size_t position, int32_t& playerIndex) override;
    void StepPlayer(int32_t playerIndex, const CharacterStepValues& values) override;
    [[nodiscard]] size_t ActiveNpcCount() override;
    [[nodiscard]] bool ActiveNpc(size_t position, int32_t& npcIndex) override;
    void StepNpc(int32_t npcIndex, const CharacterStepValues& values) override;
    [[nodiscard]] size_t HintIconTargets(int32_t (&targets)[8]) override;
    void UpdateProjectiles(int32_t tick) override;
    void UpdateItemStacks(int32_t tick) override;
    void UpdateSpotEffects(int32_t tick) override;
    void UpdatePlacementChanges() override;
    void UpdateHints() override;
    void UpdateModelEntities() override;
    void UpdateMarkers() override;
    [[nodiscard]] int32_t AppMode() override;
    [[nodiscard]] bool HasDrawingSurface() override;
    [[nodiscard]] double FrameDeltaSeconds() override;
    [[nodiscard]] SceneManager& Scenes() override;
    [[nodiscard]] bool HasCurrentScene() override;
    void TickScene(int32_t tick) override;
    void ClearChangedAreas() override;
    [[nodiscard]] int32_t FocusThreshold() override;
    [[nodiscard]] int32_t UpdateMapSquares(int32_t tick, const Vector3f& focus, uint64_t flags, int32_t mode) override;
    [[nodiscard]] WorldFocusCharacter FocusCharacter() override;
    // The local player's character, or null (an empty slot).
    [[nodiscard]] const SharedPtr<Character>& LocalCharacter();

    // WorldResetHost
    void KeepSpotEffectLog() override;
    void ClearSpotEffects() override;
    void ClearProjectiles() override;
    void ReleasePlayers() override;
    void ClearItemStacks() override;
    void ReleaseNpcs() override;
    void ClearModelEntities() override;
    void ClearHints() override;
    void ClearMarkers() override;
    void ClearDefinitionCaches() override;
    void ReloadCurrentScene() override;
    void RetireWorldConnection() override;

    // LoadAcknowledgementLink
    [[nodiscard]] bool IsConnected() override;
    void SendLoadAcknowledgement(const std::array<uint8_t, 4>& body) override;
    void ResetPicking() override;

    // CharacterTargetResolver
    [[nodiscard]] SharedPtr<Character> ResolveCharacter(int32_t reference) override;

private:
    Objects m_objects;
    Hooks m_hooks;
};

} // namespace hvn
