// The local player's cut-out reaches the model programs: each world frame hands the see-through's
// two vectors to the renderer's stipple cut-out effect, which every draw of the frame applies; a
// frame without a local player empties them, so nothing is cut.
#include "app/AppWorldRenderHost.h"

#include "app/AppWorldHost.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "camera/WorldCamera.h"
#include "core/FrameClock.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "renderer/Renderer.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/UniformEffects.h"
#include "world/WorldState.h"

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

using namespace hvn;

namespace {

// Renders a world twice through an offscreen software GL context and compares the vectors held by
// the stipple cut-out effect with those the render host worked out. The fixture brings up the
// device, its main context, the predefined states and the renderer in that order, then points two
// cameras with fixed controllers along the same line, so the view does not depend on input or on
// an entity. The single test draws one frame with a player and one without through the same host,
// which also shows that nothing from the first frame lingers in the second.
void CutOutReady(ControlledCamera& camera, const Vector3d& eye, const Vector3d& target)
{
    camera.SetEyeController(CameraEyeController::kFixed, true);
    camera.SetTargetController(CameraTargetController::kFixed, true);
    static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted(eye);
    static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted(target);
}

std::array<float, 4> CutOutArray(const Vector4f& v)
{
    return {v.x, v.y, v.z, v.w};
}

class AppWorldRenderHostCutOutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        // These are set before the context is created because SDL and Mesa read them while
        // starting up; the last argument replaces a value already in the environment. With them
        // the test needs neither a display nor a graphics card.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 64;
        desc.height = 64;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        // A failure here ends SetUp and GoogleTest skips the test body, but TearDown still runs.
        ASSERT_TRUE(made) << failure;
        device->SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        subsystems.renderer = Renderer::Create();
        ASSERT_NE(subsystems.renderer, nullptr);
        clock.TickAt(5000000000ull);
        world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
        CutOutReady(*world.camera, {0.0, 500.0, 0.0}, {0.0, 0.0, 2000.0});
        // Same pose as the main camera, so the view is the same whichever of the two a frame looks
        // through.
        CutOutReady(*world.alternateCamera, {0.0, 500.0, 0.0}, {0.0, 0.0, 2000.0});
        world.camera->SetState(WorldState::kCameraFollowing);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the renderer and the states go while the device and its context
        // still exist.
        subsystems.renderer.reset();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
#if defined(__SANITIZE_ADDRESS__)
        // Pairs with the disable in SetUp; what this thread allocates between the two, test body
        // included, stays out of the leak report.
        __lsan_enable();
#endif
    }

    RenderDevice* device = nullptr;
    // Declared before the world, whose cameras are given its address, so it is destroyed after
    // them.
    FrameClock clock;
    WorldState world;
    std::unique_ptr<KilnApp> app = std::make_unique<KilnApp>();
    Subsystems subsystems {*app};
};

TEST_F(AppWorldRenderHostCutOutTest, EachFrameHandsTheCutOutToTheRenderersEffect)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        EntityTable players(16);
        LocalPlayerInfo local;
        bool hasLocal = false;
        AppWorldHost::Objects objects;
        objects.players = &players;
        AppWorldHost::Hooks hooks;
        // Captures by reference, so flipping hasLocal or changing local between frames takes
        // effect without building the hosts again.
        hooks.localPlayer = [&]() -> const LocalPlayerInfo* { return hasLocal ? &local : nullptr; };
        AppWorldHost withPlayer(objects, hooks);
        AppWorldRenderHost frames(subsystems, withPlayer, AppWorldRenderHost::Hooks {});
        auto& effect = subsystems.renderer->Effects().EffectAs<StippleCutoutEffect>(kEffectStippleTransparencyCutout);

        SceneNode* node = AllocateSceneNode();
        SharedPtr<NonPlayerCharacter> character = NonPlayerCharacter::Create(3, node);
        BoundingBox box;
        box.min = {-60.0f, 0.0f, -60.0f, 0.0f};
        box.max = {60.0f, 240.0f, 60.0f, BoundingBox::NoRadius};
        node->SetLocalBounds(box);
        node->SetLocalPosition({0.0f, 0.0f, 3000.0f});
        local.entity = character;
        hasLocal = true;
        world.Render({0, 0, 64, 64}, frames);
        const SeeThroughValues& values = frames.SeeThroughOutput();
        // The player stands 3,000 units ahead: a cut-out point some 2,900 units from the eye.
        ASSERT_GT(values.cutOut.z, 2000.0f);
        // The comparison is exact, component by component. The check above keeps it from passing
        // merely because both sides are empty, since an empty cut-out has a z of 0.
        EXPECT_EQ(effect.posDepthVisibility, CutOutArray(values.cutOut));
        EXPECT_EQ(effect.startRangeMinAlpha, CutOutArray(values.radii));

        // Without the player the effect's vectors are the empty ones again (distance 0: no cut).
        hasLocal = false;
        world.Render({0, 0, 64, 64}, frames);
        EXPECT_EQ(effect.posDepthVisibility, (std::array<float, 4> {0.0f, 0.0f, 0.0f, 0.0f}));
        // Compared with literals, because values refers to the host's own output and would agree
        // with the effect even if neither had been emptied. The empty radii are not all zero: the
        // second component is 1.
        EXPECT_EQ(effect.startRangeMinAlpha, (std::array<float, 4> {0.0f, 1.0f, 0.0f, 0.0f}));
        // Both handles on the character are dropped before the node it was created on is released.
        local.entity = {};
        character = {};
        SceneNode::Release(node);
    }
    // Stands outside the block so that the hosts, the table and the character are gone before the
    // pools are given up.
    SceneNodePools::Release();
}

} // namespace
