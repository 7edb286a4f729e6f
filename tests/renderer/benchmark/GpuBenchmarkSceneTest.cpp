// The five GPU benchmark scenes drawn into a 2048 x 2048 target on the device layer: the draws
// each frame makes, what the fill-rate layers leave in the target, the update's timing rule and
// the scenes' objects after a device reset.
#include "renderer/benchmark/BenchmarkScenes.h"

#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"

#include "gl/TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr uint32_t kTargetSide = 2048;

// Builds the scene for a kind without initialising it; an unknown kind gives null. The scene
// reports from the float behind the owner pointer, so that float must live as long as the scene is
// updated.
std::unique_ptr<GpuBenchmarkScene> MakeScene(int32_t kind, const float* owner = nullptr)
{
    switch (kind) {
    case GpuBenchmarkScene::kFillRate: return std::make_unique<FillRateScene>(owner);
    case GpuBenchmarkScene::kTextureUpload: return std::make_unique<TextureUploadScene>(owner);
    case GpuBenchmarkScene::kStateChanges: return std::make_unique<StateChangeScene>(owner);
    case GpuBenchmarkScene::kShaderArithmetic: return std::make_unique<ShaderArithmeticScene>(owner);
    case GpuBenchmarkScene::kTexturedMeshes: return std::make_unique<TexturedMeshScene>(owner);
    default: return nullptr;
    }
}

class GpuBenchmarkSceneTest : public ::testing::Test {
protected:
    // The order follows dependence: the device, then its main context, then the shared states and
    // programs, and last the target, which needs a working context. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        // The raw pointer is taken before ownership moves to the device. It stays valid only as
        // long as the device keeps the context.
        context = made.get();
        device->SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        target = FrameBuffer::CreateShared();
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->Create2D(kTargetSide, kTargetSide, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    }

    // Gives up the target while the device still exists, then undoes the setup in reverse. One
    // test has already made these same calls when it ends, so each of them has to tolerate being
    // repeated.
    void TearDown() override
    {
        target = SharedPtr<FrameBuffer>();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }

    // Reads one pixel through plain GL calls, with the origin at the lower left as GL counts it.
    // The read waits for the drawing before it, and the binding goes back to the default
    // framebuffer afterwards.
    std::array<uint8_t, 4> TargetPixel(int32_t x, int32_t y)
    {
        std::array<uint8_t, 4> rgba {};
        glBindFramebuffer(GL_FRAMEBUFFER, target->Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return rgba;
    }

    RenderDevice* device = nullptr;
    RenderContext* context = nullptr;
    SharedPtr<FrameBuffer> target;
};

TEST_F(GpuBenchmarkSceneTest, EachSceneRunsItsTwoSecondsIntoTheTargetAndReports)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    struct Case {
        int32_t kind;
        uint32_t drawsPerFrame;
    };
    const Case cases[] = {
        {GpuBenchmarkScene::kFillRate, 5},
        {GpuBenchmarkScene::kTextureUpload, 0},
        {GpuBenchmarkScene::kStateChanges, 100},
        {GpuBenchmarkScene::kShaderArithmetic, 1},
        {GpuBenchmarkScene::kTexturedMeshes, 50},
    };
    // The fraction shows how the value is reported: 7.9 must come out as 7, cut off and not
    // rounded.
    const float owner = 7.9f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::unique_ptr<GpuBenchmarkScene> scene = MakeScene(c.kind, &owner);
        ASSERT_TRUE(scene->Init());
        EXPECT_EQ(scene->Status(), BenchmarkSceneBase::kNotStarted);
        scene->SetTarget(target.Get(), int32_t(kTargetSide), int32_t(kTargetSide));
        GpuBenchmarkResult result;
        // Half-second frames are still counted: the scene reaches 2 s on the fourth update and
        // reports finished on the fifth.
        int32_t frames = 0;
        int32_t status = BenchmarkSceneBase::kRunning;
        // The limit of 20 ends the loop if a scene does not finish; the frame count checked below
        // then fails and the test does not hang.
        while (status != BenchmarkSceneBase::kFinished && frames < 20) {
            // The context's counter is read before and after, so only the draws of this one Render
            // call are compared.
            uint32_t before = context->Statistics().drawCalls;
            scene->Render();
            EXPECT_EQ(context->Statistics().drawCalls - before, c.drawsPerFrame);
            status = scene->Update(result, 0.5f, 1.0f);
            ++frames;
        }
        // Waits until the driver has carried out all commands, so the scene's work is over before
        // its objects are released.
        context->Gl().Finish();
        EXPECT_EQ(frames, 5);
        EXPECT_EQ(result.scene, scene.get());
        EXPECT_EQ(result.status, BenchmarkSceneBase::kFinished);
        // Five updates of 0.5 s give 2.5. The total adds up the last argument of Update, five
        // times 1.0.
        EXPECT_FLOAT_EQ(result.elapsed, 2.5f);
        EXPECT_FLOAT_EQ(result.total, 5.0f);
        EXPECT_EQ(result.value, 7);
        EXPECT_EQ(result.hitches, 0u);
        // Shutdown releases the GL objects while the scene itself lives on, which is why its
        // vertex buffer can still be asked for its name, now 0.
        scene->Shutdown();
        EXPECT_EQ(scene->VertexBuffer().Name(), 0u);
    }
}

TEST_F(GpuBenchmarkSceneTest, FiveTranslucentLayersCoverTheWholeTarget)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    FillRateScene scene;
    ASSERT_TRUE(scene.Init());
    scene.SetTarget(target.Get(), int32_t(kTargetSide), int32_t(kTargetSide));
    // The layers blend with what is already there, so the target has to start from black for the
    // expected value to hold.
    context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
    scene.Render();
    // Each layer blends 10 % of white over what lies below: 1 - 0.9^5 of full after five.
    for (auto [x, y] : {std::pair {1024, 1024}, std::pair {5, 5}, std::pair {2040, 10}}) {
        std::array<uint8_t, 4> pixel = TargetPixel(x, y);
        // 1 - 0.59049 = 0.40951, and 0.40951 * 255 is about 104.4. The margin of 3 allows for
        // rounding to 8 bits after each of the five layers. The points are the centre and places
        // close to two corners, so a quad that falls short of the edges shows up.
        EXPECT_NEAR(pixel[0], 104, 3) << x << ", " << y;
        EXPECT_NEAR(pixel[1], 104, 3) << x << ", " << y;
    }
}

TEST_F(GpuBenchmarkSceneTest, UpdateLeavesOutTheFirstFiveLongFramesOnly)
{
    // Init is not called: the timing in Update is tested without any GL objects of the scene.
    FillRateScene scene;
    GpuBenchmarkResult result;
    // Each of these frames is longer than half a second, so it counts as a hitch and adds nothing
    // to the elapsed time. The sixth long frame below is added in full, since the allowance of
    // five is used up.
    for (int32_t frame = 0; frame < 5; ++frame)
        EXPECT_EQ(scene.Update(result, 0.6f, 0.0f), BenchmarkSceneBase::kRunning);
    EXPECT_EQ(result.hitches, 5u);
    EXPECT_FLOAT_EQ(result.elapsed, 0.0f);
    (void)scene.Update(result, 0.6f, 0.0f);
    EXPECT_EQ(result.hitches, 5u);
    EXPECT_FLOAT_EQ(result.elapsed, 0.6f);
    // A frame of exactly half a second is not a hitch.
    (void)scene.Update(result, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(result.elapsed, 1.1f);

    // Without an owner the value is 0; short frames finish after two seconds' worth.
    FillRateScene counted;
    GpuBenchmarkResult steady;
    int32_t updates = 0;
    // The counter leaves out the finishing call. Sixteen steps of 0.125 make exactly 2.0, as the
    // step has an exact binary form, and the seventeenth call reports finished.
    while (counted.Update(steady, 0.125f, 0.0f) != BenchmarkSceneBase::kFinished && updates < 100)
        ++updates;
    EXPECT_EQ(updates, 16);
    EXPECT_EQ(steady.value, 0);
}

TEST_F(GpuBenchmarkSceneTest, EveryScenesObjectsExistAgainAfterADeviceReset)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    FillRateScene fill;
    TextureUploadScene upload;
    StateChangeScene states;
    ShaderArithmeticScene arithmetic;
    TexturedMeshScene meshes;
    // The list names the base class so that five different scene types can share one loop. All
    // five are alive together, so the reset has to restore them side by side.
    for (GpuBenchmarkScene* scene : std::initializer_list<GpuBenchmarkScene*> {&fill, &upload, &states, &arithmetic, &meshes})
        ASSERT_TRUE(scene->Init());

    // The checks after this call look for usable names and unchanged sizes, not for unchanged
    // names, since a reset may hand out different ones.
    ASSERT_TRUE(device->OnDeviceReset(*context, context->Desc()));

    EXPECT_NE(fill.VertexBuffer().Name(), 0u);
    EXPECT_EQ(fill.VertexCount(), 4);
    EXPECT_NE(upload.Uploaded().Name(), 0u);
    EXPECT_EQ(upload.Uploaded().Desc().width, TextureUploadScene::kSide);
    EXPECT_NE(arithmetic.VertexBuffer().Name(), 0u);
    EXPECT_NE(arithmetic.Indices().Name(), 0u);
    ASSERT_NE(arithmetic.Program(), nullptr);
    // A non-zero name alone could be stale, so GL itself is asked whether the program exists.
    EXPECT_TRUE(glIsProgram(arithmetic.Program()->Name()));
    EXPECT_EQ(meshes.VertexStride(), 76);
    EXPECT_EQ(meshes.VertexCount(), 3542);
    EXPECT_EQ(meshes.IndexCount(), 21240);
    // 3542 vertices of 76 bytes each make 269192 bytes.
    EXPECT_EQ(meshes.VertexBuffer().Size(), 269192u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(glIsTexture(meshes.Texture(i).Name())) << i;
        EXPECT_EQ(meshes.Texture(i).Desc().width, 1024u);
    }
    EXPECT_EQ(states.VertexStride(), 28);
    EXPECT_EQ(states.IndexCount(), 21240);
    for (size_t i = 0; i < StateChangeScene::kFrameBufferCount; ++i) {
        ASSERT_NE(states.Target(i), nullptr);
        EXPECT_NE(states.Target(i)->Name(), 0u);
        // The widths double with the index: 2, 4, 8 and so on.
        EXPECT_EQ(states.Target(i)->Width(), 2u << i);
    }
    EXPECT_EQ(states.StateListSize(), 20u);
}

// Destroying a scene gives up every GL object it made and leaves the device's live set; the
// buffers' own destructors release a second time, which must stay harmless.
TEST_F(GpuBenchmarkSceneTest, DestroyingASceneWithTheDeviceAliveFreesItsObjectsAndUnregistersIt)
{
    const int32_t kinds[] = {GpuBenchmarkScene::kFillRate, GpuBenchmarkScene::kTextureUpload,
                             GpuBenchmarkScene::kStateChanges, GpuBenchmarkScene::kShaderArithmetic,
                             GpuBenchmarkScene::kTexturedMeshes};
    for (int32_t kind : kinds) {
        SCOPED_TRACE(kind);
        std::unique_ptr<GpuBenchmarkScene> scene = MakeScene(kind);
        ASSERT_TRUE(scene->Init());
        // Kept only to search the live lists by address. After the reset below the pointer dangles
        // and must not be dereferenced.
        GpuResource* resource = scene.get();
        auto live = device->LiveResources(GpuResourceKind::Device);
        ASSERT_NE(std::find(live.begin(), live.end(), resource), live.end());

        // The names have to be read while the scene exists, because GL can be asked about them
        // afterwards but the scene cannot. A name of 0 means this kind of scene has no such
        // object, and its check is skipped.
        uint32_t vertexBuffer = scene->VertexBuffer().Name();
        uint32_t indexBuffer = scene->Indices().Name();
        std::array<uint32_t, 4> textures {};
        for (size_t i = 0; i < textures.size(); ++i)
            textures[i] = scene->Texture(i).Name();
        // Drains errors left over from earlier calls, so that the final check reports only what
        // the destruction and the queries after it raised.
        while (glGetError() != GL_NO_ERROR) {
        }

        scene.reset();

        // The list is fetched again because the first one was taken before the scene went away.
        live = device->LiveResources(GpuResourceKind::Device);
        EXPECT_EQ(std::find(live.begin(), live.end(), resource), live.end());
        if (vertexBuffer != 0) {
            EXPECT_FALSE(glIsBuffer(vertexBuffer));
        }
        if (indexBuffer != 0) {
            EXPECT_FALSE(glIsBuffer(indexBuffer));
        }
        for (uint32_t texture : textures) {
            if (texture != 0) {
                EXPECT_FALSE(glIsTexture(texture));
            }
        }
        // Catches a release that GL rejects, which the object queries above would not reveal.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// A scene outliving the device skips the unregistration and still frees every member (the
// sanitizers report a leak or a use of the gone device).
TEST_F(GpuBenchmarkSceneTest, DestroyingASceneAfterTheDeviceIsGoneFreesEveryMember)
{
    const int32_t kinds[] = {GpuBenchmarkScene::kFillRate, GpuBenchmarkScene::kTextureUpload,
                             GpuBenchmarkScene::kStateChanges, GpuBenchmarkScene::kShaderArithmetic,
                             GpuBenchmarkScene::kTexturedMeshes};
    // Holding the scenes in a vector lets them outlive the device on purpose; they are initialised
    // first, while it still exists.
    std::vector<std::unique_ptr<GpuBenchmarkScene>> scenes;
    for (int32_t kind : kinds) {
        scenes.push_back(MakeScene(kind));
        ASSERT_TRUE(scenes.back()->Init()) << kind;
    }
    // The same teardown as in TearDown, made early so that the scenes are the only things left
    // when the device goes.
    target = SharedPtr<FrameBuffer>();
    PrimitiveProgramSet::Destroy();
    PredefinedStates::DestroyInstance();
    RenderDevice::DestroySingleton();
    // Stops here if the device survived, since the destructors below would then take the ordinary
    // path and prove nothing.
    ASSERT_EQ(RenderDevice::Get(), nullptr);
    // Each scene still thinks it is registered, so its destructor meets the gone device.
    while (!scenes.empty()) {
        // The flag still being set shows that the scene was not told of the device's end. Its
        // destructor, run by pop_back, has to notice that for itself.
        EXPECT_TRUE(scenes.back()->IsRegistered()) << scenes.back()->SceneKind();
        scenes.pop_back();
    }
}

} // namespace
} // namespace hvn
