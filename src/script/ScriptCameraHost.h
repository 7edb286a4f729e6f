#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class ModelResourceSet;
class Scene;
class SceneEntity;
struct WorldState;

// What the camera and local appearance operations reach of the application: the world state with
// its two cameras, the local player and its appearance, and the current scene. The world state answers null until it exists; the
// operations then keep the script's stacks as it expects and change nothing. The application
// implements it; tests use the real world state and cameras. Main thread only.
class ScriptCameraHost {
public:
    virtual ~ScriptCameraHost() = default;

    [[nodiscard]] virtual WorldState* World() = 0;
    // Whether the local player's record exists (the entity may still be missing).
    [[nodiscard]] virtual bool HasLocalPlayer() const = 0;
    // The local player's scene entity; empty while there is none.
    [[nodiscard]] virtual SharedPtr<SceneEntity> LocalPlayerEntity() = 0;
    // The current scene, which the ground heights and its loader's state are read from; null while
    // there is none.
    [[nodiscard]] virtual const Scene* CurrentScene() = 0;
    // The registry settings' choice of the alternate camera when the camera goes back to the
    // player.
    [[nodiscard]] virtual bool DefaultAlternateCamera() const = 0;
    // The appearance the local player's entity is dressed in; null without the player's record,
    // its entity or an appearance.
    [[nodiscard]] virtual ModelResourceSet* LocalPlayerAppearance() = 0;
    // The window's size in pixels; false while there is no window.
    [[nodiscard]] virtual bool WindowSize(int32_t& width, int32_t& height) const = 0;
};

} // namespace hvn
