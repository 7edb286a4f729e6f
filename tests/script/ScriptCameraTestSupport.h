/*
 * Gives script operations a camera host whose answers a test sets directly. CameraHost reads its
 * public fields on each call, so assigning a field changes the next answer, and CameraEnvironment
 * passes the host to whoever asks the environment for a camera. The raw pointers are borrowed and
 * must outlive their use, while the player entity is shared and stays alive until the field is
 * cleared.
 */
#pragma once
// A camera host over objects the test owns (any may be null) and an environment that offers it.

#include "script/ScriptCameraHost.h"
#include "script/ScriptEnvironment.h"

namespace kiln_test {

class CameraHost final : public hvn::ScriptCameraHost {
public:
    hvn::WorldState* World() override { return world; }
    bool HasLocalPlayer() const override { return hasPlayer; }
    hvn::SharedPtr<hvn::SceneEntity> LocalPlayerEntity() override { return player; }
    const hvn::Scene* CurrentScene() override { return scene; }
    bool DefaultAlternateCamera() const override { return defaultAlternate; }
    hvn::ModelResourceSet* LocalPlayerAppearance() override { return appearance; }
    // The size is written even when the answer is false.
    bool WindowSize(int32_t& width, int32_t& height) const override
    {
        width = windowWidth;
        height = windowHeight;
        return hasWindow;
    }

    hvn::WorldState* world = nullptr;
    bool hasPlayer = false;
    hvn::SharedPtr<hvn::SceneEntity> player;
    const hvn::Scene* scene = nullptr;
    bool defaultAlternate = false;
    hvn::ModelResourceSet* appearance = nullptr;
    bool hasWindow = true;
    int32_t windowWidth = 1280;
    int32_t windowHeight = 720;
};

class CameraEnvironment final : public hvn::ScriptEnvironment {
public:
    explicit CameraEnvironment(hvn::ScriptCameraHost* host) : m_host(host) {}
    hvn::ScriptCameraHost* Camera() const override { return m_host; }

private:
    hvn::ScriptCameraHost* m_host;
};

} // namespace kiln_test
