#pragma once

#include "core/Vector3f.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class SceneManager;

// The logged-in player as the world update sees it. Without a local player record the target is
// the reference that names no character (index 0, kind 255) and the local index 0xffff.
struct WorldLocalPlayer {
    static constexpr int32_t kNoTarget = 0xFF0000;
    static constexpr int32_t kNoIndex = 0xFFFF;

    bool present = false;
    // The interaction target as an entity reference: index in bits 0-15, kind in bits 16-23.
    int32_t targetReference = kNoTarget;
    int32_t localIndex = kNoIndex;
};

// Where the local player's character stands, for the world focus.
struct WorldFocusCharacter {
    // Whether the local player's entity slot holds a character.
    bool present = false;
    Vector3f worldPosition;
    // The character's tile place with whole tiles off: its level and the south-west tile of
    // its footprint.
    int32_t level = 0;
    int32_t tileX = 0;
    int32_t tileZ = 0;
};

// What one character's per-tick step runs with.
struct CharacterStepValues {
    int32_t tick = 0;
    int32_t frame = 0;
    // The load acknowledgement handed to the state update: set only while the world is still
    // mostly loading (the hold's last value below 95).
    uint8_t ack = 0;
    int32_t updateMode = 0;
    bool hintTarget = false;
    bool interactionTarget = false;
    bool localPlayer = false;

    // The update information as one word, from the low bits up: the 32-bit update mode, then one
    // byte each for the hint target, the interaction target and the local player, and a zero byte.
    [[nodiscard]] uint64_t Packed() const
    {
        return uint64_t(uint32_t(updateMode)) | uint64_t(hintTarget ? 1 : 0) << 32 |
               uint64_t(interactionTarget ? 1 : 0) << 40 | uint64_t(localPlayer ? 1 : 0) << 48;
    }
};

// The world collections the per-tick update walks, and the scene services it drives, as the
// application owns them. The update decides the order, the per-character values, the focus and
// the loading hold; the host carries out each pass on its own tables. Main thread only.
class WorldTickHost {
public:
    virtual ~WorldTickHost() = default;

    // Releases every weak reference of the overlay instance list and empties it (its capacity
    // stays).
    virtual void ClearOverlayInstances() = 0;
    [[nodiscard]] virtual WorldLocalPlayer LocalPlayer() = 0;

    // The player table's active indices, in order. False for a slot that holds no character.
    [[nodiscard]] virtual size_t ActivePlayerCount() = 0;
    [[nodiscard]] virtual bool ActivePlayer(size_t position, int32_t& playerIndex) = 0;
    // Runs the character step of the player at `playerIndex`.
    virtual void StepPlayer(int32_t playerIndex, const CharacterStepValues& values) = 0;

    // The NPC table's active ids, in order. False when the id's entry holds no character.
    [[nodiscard]] virtual size_t ActiveNpcCount() = 0;
    [[nodiscard]] virtual bool ActiveNpc(size_t position, int32_t& npcIndex) = 0;
    // The NPC takes its definition's size (when it has its definition), then runs the character
    // step.
    virtual void StepNpc(int32_t npcIndex, const CharacterStepValues& values) = 0;
    // The target indices of the hint icons in use (at most eight); answers their count.
    [[nodiscard]] virtual size_t HintIconTargets(int32_t (&targets)[8]) = 0;

    virtual void UpdateProjectiles(int32_t tick) = 0;
    virtual void UpdateItemStacks(int32_t tick) = 0;
    virtual void UpdateSpotEffects(int32_t tick) = 0;
    virtual void UpdatePlacementChanges() = 0;
    virtual void UpdateHints() = 0;
    // Starts the model loads of the kind-14 model entities that have none yet.
    virtual void UpdateModelEntities() = 0;
    virtual void UpdateMarkers() = 0;

    // The application mode (30: in game).
    [[nodiscard]] virtual int32_t AppMode() = 0;
    // Whether the main render context has its drawing surface.
    [[nodiscard]] virtual bool HasDrawingSurface() = 0;
    // The frame clock's step in seconds.
    [[nodiscard]] virtual double FrameDeltaSeconds() = 0;
    [[nodiscard]] virtual SceneManager& Scenes() = 0;

    // The current scene's services; each is called only while HasCurrentScene answers true.
    [[nodiscard]] virtual bool HasCurrentScene() = 0;
    // The scene's own tick: every entity's update of its node tree.
    virtual void TickScene(int32_t tick) = 0;
    // Empties the scene's list of changed areas.
    virtual void ClearChangedAreas() = 0;
    // How far the focus may drift in x or z before it moves: the scene's draw distance for its
    // draw-distance index (0 for an index outside 0..4).
    [[nodiscard]] virtual int32_t FocusThreshold() = 0;
    // Streams the map squares around `focus`; answers the load percentage (0..100).
    [[nodiscard]] virtual int32_t UpdateMapSquares(int32_t tick, const Vector3f& focus, uint64_t flags,
                                                   int32_t mode) = 0;

    // The local player's character for the focus; a character held by the shared empty entity
    // slot counts when there is no local player record.
    [[nodiscard]] virtual WorldFocusCharacter FocusCharacter() = 0;
};

} // namespace hvn
