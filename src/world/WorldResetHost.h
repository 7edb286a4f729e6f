#pragma once

#include <cstdint>

namespace hvn {

class SceneManager;

// The application's world collections and services that the world reset and the world rebuild
// reach. Each clear empties its collection and destroys what it held, detaching the nodes; the
// scenes themselves are left alone. Main thread only.
class WorldResetHost {
public:
    virtual ~WorldResetHost() = default;

    // The spot-effect list keeps its log of recent effects across the next clear, so that the
    // rebuilt scene shows them again.
    virtual void KeepSpotEffectLog() = 0;
    // Destroys the live spot effects; the log goes too unless it is being kept.
    virtual void ClearSpotEffects() = 0;
    virtual void ClearProjectiles() = 0;
    // Every active player loses its attached effects and its scene reference; the characters
    // stay in the table.
    virtual void ReleasePlayers() = 0;
    virtual void ClearItemStacks() = 0;
    // As ReleasePlayers, for the active NPCs.
    virtual void ReleaseNpcs() = 0;
    virtual void ClearModelEntities() = 0;
    virtual void ClearHints() = 0;
    virtual void ClearMarkers() = 0;

    // Empties the cache of every definition type manager.
    virtual void ClearDefinitionCaches() = 0;
    [[nodiscard]] virtual SceneManager& Scenes() = 0;
    // Reloads the current scene's squares in place from its region (the current scene has no
    // map source to build a new one from).
    virtual void ReloadCurrentScene() = 0;
    [[nodiscard]] virtual int32_t AppMode() = 0;
    // The world connection's current reference pair becomes its previous one and the current
    // pair is cleared; then the connections are pumped once.
    virtual void RetireWorldConnection() = 0;
};

} // namespace hvn
