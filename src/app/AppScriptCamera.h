#pragma once

#include "script/ScriptCameraHost.h"

namespace hvn {

struct Subsystems;

// The scripts' reach into the world's cameras and the local player's looks, over the
// application's objects as they are at each call: the handlers' world state, the player records
// and table, and the scene manager's current scene. Main thread only.
class AppScriptCamera final : public ScriptCameraHost {
public:
    explicit AppScriptCamera(Subsystems& subsystems) : m_subsystems(subsystems) {}

    [[nodiscard]] WorldState* World() override;
    [[nodiscard]] bool HasLocalPlayer() const override;
    [[nodiscard]] SharedPtr<SceneEntity> LocalPlayerEntity() override;
    [[nodiscard]] const Scene* CurrentScene() override;
    [[nodiscard]] bool DefaultAlternateCamera() const override;
    [[nodiscard]] ModelResourceSet* LocalPlayerAppearance() override;

private:
    Subsystems& m_subsystems;
};

} // namespace hvn
