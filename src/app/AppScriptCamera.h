#pragma once

#include "script/ScriptCameraHost.h"

namespace hvn {

class ScriptGraphicsHost;
struct Subsystems;

// The scripts' reach into the world's cameras and the local player's looks, over the
// application's objects as they are at each call: the handlers' world state, the player records
// and table, and the scene manager's current scene. Main thread only.
class AppScriptCamera final : public ScriptCameraHost {
public:
    // The window's size is asked of the graphics host (may be null: no window).
    AppScriptCamera(Subsystems& subsystems, const ScriptGraphicsHost* graphics)
        : m_subsystems(subsystems)
        , m_graphics(graphics)
    {
    }

    [[nodiscard]] WorldState* World() override;
    [[nodiscard]] bool HasLocalPlayer() const override;
    [[nodiscard]] SharedPtr<SceneEntity> LocalPlayerEntity() override;
    [[nodiscard]] const Scene* CurrentScene() override;
    [[nodiscard]] bool DefaultAlternateCamera() const override;
    [[nodiscard]] ModelResourceSet* LocalPlayerAppearance() override;
    [[nodiscard]] bool WindowSize(int32_t& width, int32_t& height) const override;

private:
    Subsystems& m_subsystems;
    const ScriptGraphicsHost* m_graphics;
};

} // namespace hvn
