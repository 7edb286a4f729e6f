#include "scene/SceneManager.h"
#include "world/WorldState.h"

namespace hvn {

void WorldState::OnAppModeChange(int32_t oldMode, int32_t newMode, SceneManager* scenes)
{
    sceneBaseX = 0;
    sceneBaseZ = 0;
    lastViewSet = false;
    // Coming back from a lost connection keeps the cameras: the view stays where it was.
    if (newMode == kInGameMode && oldMode != kConnectionLostMode) {
        ReplaceCameras();
        transitionValues[0] = -1;
        transitionValues[1] = 0;
        transitionValues[2] = 0;
        transitionReference.Reset();
    }
    freeCameraFlag = 0;
    // The road from a lost connection back into the game (30 -> 35 -> 36 -> 30) keeps the
    // scenes; any other way out of it empties them.
    const bool leavesWorld = (oldMode == kInGameMode && newMode != kConnectionLostMode) ||
                             (oldMode == kConnectionLostMode && newMode != kReconnectingMode && newMode != kInGameMode) ||
                             (oldMode == kReconnectingMode && newMode != kInGameMode);
    if (leavesWorld) {
        if (scenes != nullptr)
            scenes->ResetScenes();
        (void)loadingHold.Update(0, true);
    }
    // Entering the world always raises the loading hold until the squares are built.
    if (newMode == kEnteringGameMode || newMode == kInGameMode)
        (void)loadingHold.Update(0, true);
}

} // namespace hvn
