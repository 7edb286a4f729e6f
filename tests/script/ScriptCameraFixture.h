#pragma once
// The camera operations' fixture: the real world state with both cameras on a frame clock, a
// camera host and environment the test fills, a harness that runs script bodies, and a local
// player entity the world camera can be put on.

#include "../camera/CameraTestSupport.h"
#include "../scene/GroundSceneFixture.h"
#include "ScriptCameraTestSupport.h"
#include "ScriptTestSupport.h"
#include "camera/CameraEffect.h"
#include "core/AnyValue.h"
#include "core/FrameClock.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kiln_test {

class ScriptCameraFixture : public hvn::GroundSceneFixture {
protected:
    void SetUp() override
    {
        GroundSceneFixture::SetUp();
        clock.TickAt(5000000000ull);
        // The cameras find the entities the test made, by kind and index.
        world.CreateCameras(
            [this](int32_t kind, int32_t index) {
                for (const hvn::SharedPtr<hvn::camera_test::TestEntity>& entity : entities) {
                    if (entity->GetEntityType() == kind && entity->GetEntityIndex() == index)
                        return hvn::SharedPtr<hvn::SceneEntity>(entity);
                }
                return hvn::SharedPtr<hvn::SceneEntity>();
            },
            &clock);
        host.world = &world;
        harness.runner.SetEnvironment(&environment);
    }
    void TearDown() override
    {
        harness.runner.SetEnvironment(nullptr);
        host.player = {};
        player = {};
        entities.clear();
        world.camera.reset();
        world.alternateCamera.reset();
        GroundSceneFixture::TearDown();
    }

    // A local player on the world camera, which then answers for its view.
    void FollowPlayer()
    {
        player = Entity(2, 5);
        host.player = player;
        host.hasPlayer = true;
        world.ResetCamera(false, player);
        ASSERT_TRUE(world.camera->IsReady());
    }

    // An entity of the kind and index, found by the cameras' lookup.
    hvn::SharedPtr<hvn::camera_test::TestEntity> Entity(int32_t kind, int32_t index)
    {
        entities.push_back(hvn::MakeHeapShared<hvn::camera_test::TestEntity>(Node(), kind, index, 0));
        return entities.back();
    }

    const hvn::ScriptStatus* Start(const std::string& body)
    {
        const uint32_t id = ++m_nextId;
        if (!harness.Add(id, body + "\nReturn\n"))
            return nullptr;
        return harness.Run(id);
    }
    // Runs a body on a state that `prepare` fills first, as a caller fills its arguments.
    const hvn::ScriptStatus* StartWith(const std::string& body, const std::function<bool(hvn::ScriptVMState&)>& prepare)
    {
        const uint32_t id = ++m_nextId;
        hvn::ScriptRef script;
        if (!harness.Add(id, body + "\nReturn\n") || harness.cache.Get(id, script) != hvn::ArchiveStatus::Ready)
            return nullptr;
        harness.state = harness.runner.AcquireState(script);
        if (harness.state == nullptr || !prepare(*harness.state))
            return nullptr;
        harness.started = true;
        harness.reportsBefore = harness.reporter.texts.size();
        return harness.runner.Interpret(*harness.state, hvn::ScriptRunner::kDefaultLimit);
    }
    // Runs a body whose run starts with a coordinate on the object stack.
    const hvn::ScriptStatus* StartWithCoord(const hvn::AnyCoord& coordinate, const std::string& body)
    {
        return StartWith(body, [&coordinate](hvn::ScriptVMState& state) {
            hvn::TypedValue* slot = state.PushObjectSlot();
            if (slot == nullptr)
                return false;
            slot->baseType = &hvn::kVarBaseTypeCoord;
            slot->value.SetCoord(coordinate);
            return true;
        });
    }
    bool Run(const std::string& body) { return harness.Finished(Start(body)); }
    bool Suspends(const std::string& body) { return harness.Failed(Start(body), hvn::ScriptStatusCode::Suspend); }
    std::vector<int32_t> Ints() const
    {
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }
    template <typename T>
    T* Effect(int32_t key) const
    {
        return dynamic_cast<T*>(world.alternateCamera->Effects().Find(key));
    }

    hvn::FrameClock clock;
    hvn::WorldState world;
    CameraHost host;
    CameraEnvironment environment { &host };
    ScriptHarness harness;
    hvn::SharedPtr<hvn::camera_test::TestEntity> player;
    std::vector<hvn::SharedPtr<hvn::camera_test::TestEntity>> entities;

private:
    uint32_t m_nextId = 0;
};

} // namespace kiln_test
