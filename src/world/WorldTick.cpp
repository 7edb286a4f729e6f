#include "scene/SceneManager.h"
#include "world/WorldState.h"
#include "world/WorldTickHost.h"

#include <cmath>

namespace hvn {

namespace {

// Entity references as characters answer them: the kind in bits 16-23 over the index.
constexpr int32_t kNpcReference = 0x10000;
constexpr int32_t kPlayerReference = 0x20000;

constexpr float kMaxTransitionRadius = 5000.0f;
constexpr float kTransitionInnerMargin = 1000.0f;
constexpr double kTransitionGrowthPerSecond = 30000.0;
constexpr double kTransitionShrinkPerSecond = 10000.0;

void SetTransitionRadius(SceneManager& scenes, float radius)
{
    scenes.revealRadius = radius;
    scenes.revealRadiusSquared = radius * radius;
    scenes.innerRadius = radius > kTransitionInnerMargin ? radius - kTransitionInnerMargin : 0.0f;
    scenes.innerRadiusSquared = scenes.innerRadius * scenes.innerRadius;
}

// The clamp shared by both directions: at or past the largest radius the fields take it once;
// below it they follow every change.
void ApplyTransitionRadius(SceneManager& scenes, float next)
{
    if (next >= kMaxTransitionRadius) {
        if (scenes.revealRadius != kMaxTransitionRadius)
            SetTransitionRadius(scenes, kMaxTransitionRadius);
    } else if (next != scenes.revealRadius) {
        SetTransitionRadius(scenes, next);
    }
}

} // namespace

void WorldState::AdvanceTransitionRadius(SceneManager& scenes, double seconds)
{
    if (scenes.revealMode == 1) {
        ApplyTransitionRadius(scenes, float(double(scenes.revealRadius) + kTransitionGrowthPerSecond * seconds));
    } else if (scenes.revealMode == 2) {
        const float next = float(double(scenes.revealRadius) - kTransitionShrinkPerSecond * seconds);
        ApplyTransitionRadius(scenes, next);
        if (next <= 0.0f) {
            scenes.revealRadius = 0.0f;
            scenes.revealMode = 0;
        }
    }
}

void WorldState::Tick(int32_t tick, int32_t frame, WorldTickHost& host)
{
    host.ClearOverlayInstances();

    // The loading hold's first half: the minimum starts over, and while the hold is on its first
    // ticks also ask the squares for the loading work.
    loadingHold.minimum = 100;
    if (loadingHold.on) {
        ++loadingHold.counter;
        SetControlFlags(loadingHold.counter <= kLoadingFlagTicks);
    }

    CharacterStepValues values;
    values.tick = tick;
    values.frame = frame;
    values.ack = loadingHold.lastValue < kAckLoadLimit ? ackPending : 0;
    values.updateMode = worldUpdateValue;

    WorldLocalPlayer local = host.LocalPlayer();
    const size_t players = host.ActivePlayerCount();
    for (size_t position = 0; position < players; ++position) {
        int32_t index = 0;
        if (!host.ActivePlayer(position, index))
            continue;
        values.hintTarget = false;
        values.interactionTarget = ((index & 0xFFFF) | kPlayerReference) == local.targetReference;
        values.localPlayer = index == local.localIndex;
        host.StepPlayer(index, values);
    }

    local = host.LocalPlayer();
    int32_t hintTargets[8] {};
    const size_t hintCount = host.HintIconTargets(hintTargets);
    const size_t npcs = host.ActiveNpcCount();
    for (size_t position = 0; position < npcs; ++position) {
        int32_t index = 0;
        // An id without a character ends the pass: the NPCs after it wait for the next tick.
        if (!host.ActiveNpc(position, index))
            break;
        values.hintTarget = false;
        for (size_t i = 0; i < hintCount && i < 8; ++i)
            values.hintTarget = values.hintTarget || hintTargets[i] == index;
        values.interactionTarget = ((index & 0xFFFF) | kNpcReference) == local.targetReference;
        values.localPlayer = false;
        host.StepNpc(index, values);
    }

    host.UpdateProjectiles(tick);
    host.UpdateItemStacks(tick);
    host.UpdateSpotEffects(tick);
    host.UpdatePlacementChanges();
    host.UpdateHints();
    host.UpdateModelEntities();
    host.UpdateMarkers();

    const bool hasScene = host.HasCurrentScene();
    if (host.AppMode() == kInGameMode && hasScene) {
        host.TickScene(tick);
        SceneManager& scenes = host.Scenes();
        scenes.lastUpdateTick = uint32_t(tick);
        AdvanceTransitionRadius(scenes, host.FrameDeltaSeconds());
    }
    if (hasScene)
        host.ClearChangedAreas();

    // The focus follows the local character once it drifts beyond the draw distance in x or z;
    // an unset focus is set from the character whatever the scene. Only a drift counts as a move
    // for the hold; setting an unset focus does not.
    bool moved = false;
    const WorldFocusCharacter character = host.FocusCharacter();
    if (hasScene && character.present) {
        // A distance truncated to whole units exceeds the threshold once it reaches the next
        // unit; compared in floating point, so that no position converts out of range.
        const double limit = double(host.FocusThreshold()) + 1.0;
        const double dx = std::fabs(double(character.worldPosition.x) - double(focus.x));
        const double dz = std::fabs(double(character.worldPosition.z) - double(focus.z));
        moved = dx >= limit || dz >= limit;
    }
    if ((moved || !focus.IsSet()) && character.present)
        focus = { character.level, float(character.tileX) * 512.0f, 0.0f, float(character.tileZ) * 512.0f };

    const int32_t mode = areaRequest.IsActive() ? 0 : (loadingHold.on ? 1 : 2);
    int32_t percentage = 0;
    if (hasScene && host.HasDrawingSurface())
        percentage = host.UpdateMapSquares(tick, focus.Position(), squareUpdateFlags, mode);
    loadingHold.Update(percentage, moved);
}

} // namespace hvn
