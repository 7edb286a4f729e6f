#pragma once

#include "core/SharedPtr.h"
#include "scene/PlayerAttachHook.h"

#include <cstdint>

namespace hvn {

class ConfigDefinitions;
class EntityTable;
class SceneMapSource;
struct WorldState;
struct InitialPlayerPositions;
struct SceneHooks;
struct Subsystems;

// Binds the scene messages' hooks to the application's objects: the first scene's player
// positions go to the player table and the cameras find their characters again, area
// definitions come from the registry's type-83 manager, and the minimap showing a map rebuilds
// it and, through the handler context, draws again around objects the server adds or removes.
// Each object is looked up when a message runs, since the tables, the registry and the
// interfaces are made again by their own start-up steps.
//
// The renderer's resource deadline and the default alternate-camera flag have no application
// object yet: those hooks stay empty, so no deadline moves and a camera reset leads to the world
// camera. The clock and the world-object clearing are bound by the application itself. Main
// thread only.
void InstallSceneHooks(Subsystems& s, SceneHooks& hooks);

// Writes the first scene's positions into the player table: every index 1..2047 becomes a known
// player outside the local area at the level and map square its 20-bit value gives (level in bits
// 16-17, square x in bits 8-15, square z in bits 0-7); the local player's 30-bit value gives its
// level (bits 28-29) and tiles (x in bits 14-27, z in bits 0-13), kept as the tiles' squares. The
// table's lists are sorted again. Indices outside the table are skipped.
void ApplyInitialPositions(EntityTable& players, const InitialPlayerPositions& positions);

// The area definition `id` as a scene's map source: empty while the registry is missing or not
// ready, without a type-83 manager, and for an id it does not know (yet).
[[nodiscard]] SharedPtr<SceneMapSource> FindAreaDefinition(const ConfigDefinitions* registry, int32_t id);

// The camera step of a player's joining a scene: when the character is the local player's and
// the local player's record asks for a camera reset, the world camera goes back to it (camera mode
// 1: no application object holds the default alternate-camera flag yet) and the request is
// cleared. The records and the world state are looked up at each call. Main thread only.
class AppPlayerCameraReset final : public PlayerAttachHook {
public:
    explicit AppPlayerCameraReset(Subsystems& s) : m_subsystems(s) {}
    void OnPlayerAttached(PlayerCharacter& player) override;

private:
    Subsystems& m_subsystems;
};

} // namespace hvn
