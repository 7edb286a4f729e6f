/*
 * Empties the world's collections through the host and then makes the current scene again, either
 * from its map source or in place.
 */
#include "scene/SceneManager.h"
#include "world/WorldResetHost.h"
#include "world/WorldState.h"

namespace hvn {

void WorldState::ClearWorldEntities(WorldResetHost& host)
{
    host.ClearSpotEffects();
    host.ClearProjectiles();
    host.ReleasePlayers();
    host.ClearItemStacks();
    host.ReleaseNpcs();
    host.ClearModelEntities();
    host.ClearHints();
    host.ClearMarkers();
}

void WorldState::RebuildWorld(WorldResetHost& host)
{
    // Must come before the clear, which otherwise destroys the log along with the live effects.
    host.KeepSpotEffectLog();
    ClearWorldEntities(host);
    host.ClearDefinitionCaches();

    SceneManager& scenes = host.Scenes();
    // Held by value: the creation below replaces the manager's reference to the current scene.
    const SceneRef scene = scenes.GetCurrentScene();
    // Without a current scene the loading hold stays untouched, but the connection step below
    // still runs.
    if (scene) {
        if (const SharedPtr<SceneMapSource> source = scene->MapSource()) {
            (void)scenes.CreateScene(source, scene->MinSquareX(), scene->MinSquareZ(), scene->MaxSquareX(),
                                     scene->MaxSquareZ());
            // A load of 0 is under the hold's lower bound of 20, and true reports a jump, so the
            // hold goes on.
            loadingHold.Update(0, true);
        } else {
            host.ReloadCurrentScene();
            // The same 0 without a jump does not start a hold.
            loadingHold.Update(0, false);
        }
    }

    if (host.AppMode() == kInGameMode)
        host.RetireWorldConnection();
}

} // namespace hvn
