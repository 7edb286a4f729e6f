// The flat 3 x 3 test world's whole frame on llvmpipe, as the world frame test draws it: the
// builder's terrain files through the terrain build into terrain entities of a live scene, the
// builder's two-tone box model beside them, the centre square's environment record applied by
// Scene::UpdateEnvironment, the main view through SceneView::Render into the renderer's frame
// colour target and PostProcessChain::Run into the 1280 x 720 window, then glFinish.
// WorldFramePostProcessing/kiln: that frame. WorldFramePostProcessing/reference: the same frame
// without the chain, the frame colour target copied into the window by one plain blit. The ratio
// is what post-processing adds to the frame; the work runs on llvmpipe's threads, so read the
// wall-clock ratio (both sides are timed in real time).
#include "BenchRatio.h"
#include "TestWorldPictureSupport.h"

#include "camera/CameraDescription.h"
#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/HeapShared.h"
#include "core/Matrix33.h"
#include "core/PacketBuffer.h"
#include "core/Quaternion.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderDevice.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/terrain/TerrainBuildInput.h"
#include "models/terrain/TerrainBuildJob.h"
#include "renderer/Renderer.h"
#include "renderer/RendererEnvironmentHost.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/RenderSubmission.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneObjectState.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/TerrainEntity.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr int32_t kWorldFrameWidth = 1280;
constexpr int32_t kWorldFrameHeight = 720;
constexpr int32_t kWorldFrameSquareUnits = 64 * 512;
// The world frame test's camera (its reference's): over the centre tile of the centre square,
// 3,072 units up and back, 60 degrees, near 64, far 16,384.
constexpr float kWorldFrameEye[3] = {393216.0f, 3072.0f, 390144.0f};
constexpr float kWorldFrameTarget[3] = {393216.0f, 0.0f, 393216.0f};
constexpr float kWorldFrameFar = 16384.0f;
// The builder's two-tone box (half size 64) where the test places it: beside the target, six
// times its size.
constexpr float kWorldFrameBoxCentre[3] = {393600.0f, 384.0f, 393472.0f};
constexpr float kWorldFrameBoxScale = 6.0f;
constexpr float kWorldFrameBoxHalf = 64.0f;

std::string WorldFrameGround(const std::string& name)
{
    return std::string(KILN_BENCH_WORLD_FRAME) + "/ground/" + name;
}

class WorldFrameModelEntity final : public SceneEntity {
public:
    WorldFrameModelEntity(SceneNode& node, SharedPtr<Model> model)
        : SceneEntity(&node, SceneRef {}, int32_t(EntityKind::Model), 0), m_model(std::move(model))
    {
        node.owner = this;
    }
    void SubmitForRender(RenderSubmission& submission) override
    {
        if (submission.target != nullptr)
            submission.target->DrawModel(*m_model);
    }

private:
    SharedPtr<Model> m_model;
};

// The renderer, the scene and the camera, made once for both sides: starting the renderer
// compiles its programs, which would otherwise be paid again at every run of either side.
class WorldFrameWorld {
public:
    WorldFrameWorld() { ok = Build(); }
    ~WorldFrameWorld()
    {
        environment.reset();
        m_state.reset();
        m_views.reset();
        if (scene)
            scene->focusedSquare = {};
        m_squares.clear();
        m_box.reset();
        scene = SceneRef();
        if (m_manager)
            m_manager->ResetScenes();
        m_manager.reset();
        for (SceneNode* node : m_nodes)
            SceneNode::Release(node);
        if (m_ownsPools)
            SceneNodePools::Release();
        renderer.reset();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        if (m_ownsPrimitives)
            PrimitiveProgramSet::Destroy();
        if (m_context != nullptr)
            PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }
    WorldFrameWorld(const WorldFrameWorld&) = delete;
    WorldFrameWorld& operator=(const WorldFrameWorld&) = delete;

    // The environment under the target and the main view into the frame colour target, as the
    // world view draws them each frame.
    void DrawScene()
    {
        scene->UpdateEnvironment({0.0f, kWorldFrameTarget[0], kWorldFrameTarget[1], kWorldFrameTarget[2]},
                                 kWorldFrameFar, *environment);
        m_now += 16;
        TestWorldRenderMainView(*renderer, *m_views, *m_state, *scene, m_camera, ++m_stamp, kWorldFrameWidth,
                                kWorldFrameHeight);
    }

    // The record's look with its output side reduced to the sRGB conversion, as the test draws
    // it: the chain's passes from the frame colour target into the window.
    void RunChain()
    {
        TestWorldRunSrgbChain(*renderer, *m_context, m_camera, kWorldFrameWidth, kWorldFrameHeight, 0.016f);
    }

    // The frame colour target into the window by one blit, nothing else.
    void CopyToWindow()
    {
        m_context->SetFrameBuffer(renderer->Targets().Lighting().Get());
        m_context->BlitFrameBuffer(nullptr, GL_COLOR_BUFFER_BIT);
        m_context->SetFrameBuffer(nullptr);
    }

    // The centre pixel of the window, so that a side that draws nothing is caught.
    [[nodiscard]] bool WindowShowsTheGround() const
    {
        uint8_t pixel[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(kWorldFrameWidth / 2, kWorldFrameHeight / 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return pixel[0] + pixel[1] + pixel[2] > 0;
    }

    bool ok = false;
    std::unique_ptr<Renderer> renderer;
    SceneRef scene;
    std::unique_ptr<RendererEnvironmentHost> environment;

private:
    bool Build()
    {
        const Json::Value ground = TestWorldReadJson(WorldFrameGround("ground.json"));
        if (!ground["squares"].isArray())
            return false;
        std::string failure;
        m_context = TestWorldCreateContext(kWorldFrameWidth, kWorldFrameHeight, failure);
        if (m_context == nullptr)
            return false;
        m_ownsPrimitives = PrimitiveProgramSet::Instance() == nullptr;
        if (m_ownsPrimitives && PrimitiveProgramSet::Create() == nullptr)
            return false;
        renderer = TestWorldStartRenderer();
        if (!renderer)
            return false;

        if (!SceneNodePools::Acquire())
            return false;
        m_ownsPools = true;
        SceneManager::Services services;
        services.renderer = renderer.get();
        m_manager = std::make_unique<SceneManager>(services);
        scene = TestWorldCreateScene(*m_manager, ground);
        if (!scene)
            return false;
        for (const Json::Value& square : ground["squares"])
            if (!PlaceSquare(ground, square))
                return false;
        if (!PlaceBox() || !SetRecord(ground))
            return false;

        m_views = std::make_unique<RendererSceneViewHost>(*renderer);
        m_state = std::make_unique<SceneRenderState>(renderer.get());
        environment = std::make_unique<RendererEnvironmentHost>(*renderer, nullptr, [this] { return m_now; });
        m_camera = Camera();
        Frustum::FromMatrices(scene->viewFrustum, m_camera.view, m_camera.projection);
        scene->viewFrustumSet = 1;
        scene->UpdateEnvironment({0.0f, kWorldFrameTarget[0], kWorldFrameTarget[1], kWorldFrameTarget[2]},
                                 kWorldFrameFar, *environment);
        return bool(scene->currentEnvironment);
    }

    SceneNode* Node()
    {
        m_nodes.push_back(AllocateSceneNode());
        return m_nodes.back();
    }

    // One square's terrain file through the terrain build job, settled under the square's node.
    bool PlaceSquare(const Json::Value& ground, const Json::Value& description)
    {
        SharedPtr<MapSquare> square = TestWorldPlaceSquare(
            ground, description, TestWorldReadBytes(WorldFrameGround(description["file"].asString())), scene,
            kWorldFrameSquareUnits, m_nodes);
        if (!square)
            return false;
        m_squares.push_back(square);
        return true;
    }

    // The builder's two-tone box file decoded and finalised as the model build leaves it.
    bool PlaceBox()
    {
        const std::vector<uint8_t> bytes =
            TestWorldReadBytes(std::string(KILN_BENCH_WORLD_FRAME) + "/models/files/two-tone.bin");
        if (bytes.empty())
            return false;
        SharedPtr<Model> model = MakeHeapShared<Model>();
        PacketBuffer data = PacketBuffer::View(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (model->Decode(data) != ModelDecodeStatus::Decoded)
            return false;
        for (MeshPartRef& mesh : model->meshParts)
            mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
        model->SetPartsRenderFlag(0);
        model->ComputeBounds();
        model->QuantisePartPositions();
        if (!model->Finalise())
            return false;
        std::fill(std::begin(model->drawParams.modelMatrix), std::end(model->drawParams.modelMatrix), 0.0f);
        for (size_t axis = 0; axis < 3; ++axis) {
            model->drawParams.modelMatrix[axis * 5] = kWorldFrameBoxScale;
            model->drawParams.modelMatrix[12 + axis] = kWorldFrameBoxCentre[axis];
        }
        model->drawParams.modelMatrix[15] = 1.0f;
        model->UpdateAnimationFrame(1, 0);
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        BoundingBox bounds;
        for (size_t axis = 0; axis < 3; ++axis) {
            (&bounds.min.x)[axis] = kWorldFrameBoxCentre[axis] - kWorldFrameBoxHalf * kWorldFrameBoxScale;
            (&bounds.max.x)[axis] = kWorldFrameBoxCentre[axis] + kWorldFrameBoxHalf * kWorldFrameBoxScale;
        }
        node->SetLocalBounds(bounds);
        node->ClearFlags(SceneNode::kTestOrientedBox);
        m_box = std::make_unique<WorldFrameModelEntity>(*node, model);
        return true;
    }

    // The builder's record as the centre square's environment.
    bool SetRecord(const Json::Value& ground)
    {
        const std::vector<uint8_t> bytes = TestWorldReadBytes(WorldFrameGround(ground["environment"].asString()));
        if (bytes.size() != EnvironmentRecord::kFileSize)
            return false;
        SharedPtr<EnvironmentRecord> record = EnvironmentRecord::DecodeShared(bytes.data(), bytes.size());
        if (!record)
            return false;
        const int32_t x = int32_t(kWorldFrameTarget[0]) / kWorldFrameSquareUnits;
        const int32_t z = int32_t(kWorldFrameTarget[2]) / kWorldFrameSquareUnits;
        for (SharedPtr<MapSquare>& square : m_squares) {
            if (square->squareX != x || square->squareZ != z)
                continue;
            square->environmentRequest = SquareEnvironmentRequest::Create(x, z, {});
            square->environmentRequest->record = record;
            scene->focusedSquare = square;
        }
        return bool(scene->focusedSquare);
    }

    // Looking from the eye at the target with the world's y up: the rotation whose rows are
    // side, up and forward.
    static CameraMatrices Camera()
    {
        const CameraDescription camera = TestWorldLookCamera(
            {kWorldFrameEye[0], kWorldFrameEye[1], kWorldFrameEye[2]},
            {kWorldFrameTarget[0], kWorldFrameTarget[1], kWorldFrameTarget[2]}, std::numbers::pi_v<float> / 3.0f,
            float(kWorldFrameWidth) / float(kWorldFrameHeight), 64.0f, kWorldFrameFar);
        CameraMatrices block;
        ViewTransforms::FromCamera(block, camera);
        return block;
    }

    RenderContext* m_context = nullptr;
    bool m_ownsPrimitives = false;
    bool m_ownsPools = false;
    std::unique_ptr<SceneManager> m_manager;
    std::vector<SharedPtr<MapSquare>> m_squares;
    std::vector<SceneNode*> m_nodes;
    std::unique_ptr<WorldFrameModelEntity> m_box;
    std::unique_ptr<RendererSceneViewHost> m_views;
    std::unique_ptr<SceneRenderState> m_state;
    CameraMatrices m_camera {};
    uint64_t m_now = 20000;
    int32_t m_stamp = 0;
};

std::unique_ptr<WorldFrameWorld> g_worldFrameWorld;

WorldFrameWorld* WorldFrameReady(benchmark::State& state)
{
    if (!g_worldFrameWorld)
        g_worldFrameWorld = std::make_unique<WorldFrameWorld>();
    if (!g_worldFrameWorld->ok) {
        state.SkipWithError("the renderer, the test world's files or the scene could not be made");
        return nullptr;
    }
    return g_worldFrameWorld.get();
}

// One side: the scene drawn and `finish` (the chain, or the plain copy) into the window, then
// glFinish; a first frame that leaves the window black skips the side with `blackWindow`.
void WorldFrameSide(benchmark::State& state, void (WorldFrameWorld::*finish)(), const char* blackWindow)
{
    WorldFrameWorld* world = WorldFrameReady(state);
    if (world == nullptr)
        return;
    auto frame = [world, finish] {
        world->DrawScene();
        (world->*finish)();
        glFinish();
    };
    frame();
    if (!world->WindowShowsTheGround()) {
        state.SkipWithError(blackWindow);
        return;
    }
    for (auto _ : state)
        frame();
}

} // namespace
} // namespace hvn

int main(int argc, char** argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
    __lsan_disable();
#endif
    benchmark::RegisterBenchmark("WorldFramePostProcessing/kiln", hvn::WorldFrameSide, &hvn::WorldFrameWorld::RunChain,
                                 "the chain left the window black")
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("WorldFramePostProcessing/reference", hvn::WorldFrameSide,
                                 &hvn::WorldFrameWorld::CopyToWindow, "the copy left the window black")
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    const int status = hvn::bench::RunPairs(argc, argv);
    hvn::g_worldFrameWorld.reset();
    return status;
}
