// One frame of a scene of 5,000 test drawables recorded by SceneView::Render through the
// renderer's own host (the walk over the scene's nodes, the effect decisions, the collection
// through the view's render state, the pass set-up, the main view's clear and forward pass)
// beside SceneRenderer::RenderView of the same 5,000 items handed straight to a scene renderer
// with the forward pass alone. In the first pair the items count their draw and issue no GL, so
// the pair measures what the scene view adds to a view run of nothing but list handling; in the
// second each item also records a draw of a triangle smaller than a pixel through the main
// context (its state applied, as a drawn item's is), so the pair measures the scene view's
// share of a frame whose items draw (the target: at most 1.3 times). Both halves wait for the GPU
// at the end of the frame.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "gl/DrawState.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/Renderer.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr int32_t kSceneViewBenchDrawables = 5000;
constexpr int32_t kSceneViewBenchSize = 64;
constexpr std::array<PassDescriptor, 1> kSceneViewBenchForwardOnly {{{4, 16, 2}}};

// A triangle of a third of a pixel at 64 x 64: a recorded draw that rasterises next to nothing.
constexpr std::array<float, 21> kSceneViewBenchTriangle {-0.01f, -0.01f, 0.5f, 1, 1, 1, 1, 0.01f, -0.01f, 0.5f, 1, 1,
                                                         1,      1,      0.0f, 0.01f, 0.5f, 1, 1, 1, 1};

// The vertex buffer and layout the drawing items draw with, over the built-in colour program.
struct SceneViewBenchTriangle {
    VertexAttributeSet format;
    GpuBuffer vertices;
    VertexLayout layout;

    bool Create()
    {
        static VertexAttributeDesc attributes[2];
        attributes[0].Init("aPos", 2, 0, 0, 0);
        attributes[1].Init("aColour", 3, 0, 10, 0);
        format.Assign(attributes, 2);
        if (!vertices.CreateVertexBuffer(sizeof kSceneViewBenchTriangle, kSceneViewBenchTriangle.data()))
            return false;
        layout.Init();
        layout.Assign(&format, &vertices);
        return true;
    }
};

// A drawable's item: counts its draws, and with a triangle records the draw of it on the state
// the pass hands it. Owned by its drawable, so the lists' release keeps it.
class SceneViewBenchItem final : public RenderItem {
public:
    SceneViewBenchItem(uint64_t& draws, SceneViewBenchTriangle* triangle) : m_draws(draws), m_triangle(triangle)
    {
        flags = kAlwaysVisible;
    }
    ~SceneViewBenchItem() override = default;
    void Release() override {}
    void Draw(Renderer*, const DrawState& drawState, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        ++m_draws;
        if (m_triangle == nullptr)
            return;
        RenderContext& context = *RenderDevice::Get()->MainContext();
        DrawState own;
        own.CopyFrom(drawState);
        own.SetVertexLayout(&m_triangle->layout);
        PipelineState& pipeline = own.MutablePipelineState();
        pipeline.program = &PrimitiveProgramSet::Instance()->Program(0);
        pipeline.raster = &PredefinedStates::Instance()->rasterStates[3].state;
        context.ApplyDrawState(own);
        context.DrawArrays(GL_TRIANGLES, 0, 3);
    }

private:
    uint64_t& m_draws;
    SceneViewBenchTriangle* m_triangle;
};

// A scene entity that files its one item into the view's forward pass.
class SceneViewBenchEntity final : public SceneEntity {
public:
    SceneViewBenchEntity(SceneNode& node, RenderItemLists& lists, SceneViewBenchItem& item)
        : SceneEntity(&node, SceneRef {}, int32_t(EntityKind::Model), 0), m_lists(lists), m_item(item)
    {
        node.owner = this;
    }
    void SubmitForRender(RenderSubmission& submission) override
    {
        if (submission.target != nullptr)
            m_lists.Add(0, RenderItemPtr(&m_item), nullptr, 0, PassId::kForward);
    }

private:
    RenderItemLists& m_lists;
    SceneViewBenchItem& m_item;
};

// The same items handed straight to a scene renderer.
class SceneViewBenchGroup final : public SubmitterGroup {
public:
    explicit SceneViewBenchGroup(std::vector<std::unique_ptr<SceneViewBenchItem>>& items) : m_items(items) {}
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView&, const ShaderEffectSet&) override
    {
        for (const std::unique_ptr<SceneViewBenchItem>& item : m_items)
            lists.Add(0, RenderItemPtr(item.get()), nullptr, 0, PassId::kForward);
    }

private:
    std::vector<std::unique_ptr<SceneViewBenchItem>>& m_items;
};

CameraMatrices SceneViewBenchCamera()
{
    Matrix44 view;
    Matrix44 projection;
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    const float n = 1.0f;
    const float f = 10000.0f;
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    projection.m[10] = (f + n) / (f - n);
    projection.m[11] = 1.0f;
    projection.m[14] = -2.0f * f * n / (f - n);
    CameraMatrices camera;
    CameraMatrices::Set(camera, view, projection);
    return camera;
}

// A started renderer on a llvmpipe context with its passes and formats, its frame targets and a
// scene of 5,000 drawables in a grid of 50 groups in front of the camera.
class SceneViewBenchWorld {
public:
    explicit SceneViewBenchWorld(bool drawTriangles)
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        m_main = std::make_unique<bench::DirectMainContext>();
        if (!m_main->Ok())
            return;
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        if (!renderer || !renderer->Start(""))
            return;
        renderer->CreatePasses();
        if (!renderer->CreateSharedGeometry())
            return;
        renderer->Effects().Enable(int32_t(kEffectViewTransforms));
        if (drawTriangles) {
            if (PrimitiveProgramSet::Instance() == nullptr) {
                if (PrimitiveProgramSet::Create() == nullptr)
                    return;
                m_ownsPrograms = true;
            }
            m_triangle = std::make_unique<SceneViewBenchTriangle>();
            if (!m_triangle->Create())
                return;
        }
        target = renderer->AcquireRenderTarget("SceneViewBench", GL_TEXTURE_2D, kSceneViewBenchSize,
                                               kSceneViewBenchSize, TextureFormatId::kRgba8,
                                               TextureFormatId::kDepth24);
        if (!target)
            return;
        host = std::make_unique<RendererSceneViewHost>(*renderer);
        state = std::make_unique<SceneRenderState>(renderer.get());
        root = AllocateSceneNode();
        for (int32_t g = 0; g < 50; ++g) {
            SceneNode* group = AllocateSceneNode();
            root->AddChild(*group);
            nodes.push_back(group);
            for (int32_t k = 0; k < kSceneViewBenchDrawables / 50; ++k) {
                SceneNode* node = AllocateSceneNode();
                group->AddChild(*node);
                const float x = float(k % 10) * 20.0f - 100.0f;
                const float y = float(k / 10) * 20.0f - 50.0f;
                const float z = 300.0f + float(g) * 10.0f;
                BoundingBox box;
                box.min = Vector4f {x, y, z, 0.0f};
                box.max = Vector4f {x + 10.0f, y + 10.0f, z + 10.0f, BoundingBox::NoRadius};
                node->SetLocalBounds(box);
                nodes.push_back(node);
                items.push_back(std::make_unique<SceneViewBenchItem>(draws, m_triangle.get()));
                entities.push_back(
                    std::make_unique<SceneViewBenchEntity>(*node, state->mainRenderer.Lists(), *items.back()));
            }
        }
        ok = true;
    }

    ~SceneViewBenchWorld()
    {
        if (state)
            state->mainRenderer.Lists().ReleaseAll();
        state.reset();
        host.reset();
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        if (root != nullptr)
            SceneNode::Release(root);
        items.clear();
        target = RenderTargetPtr();
        renderer.reset();
        m_triangle.reset();
        if (m_ownsPrograms)
            PrimitiveProgramSet::Destroy();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
        m_main.reset();
    }

    bool ok = false;
    std::unique_ptr<Renderer> renderer;
    RenderTargetPtr target;
    std::unique_ptr<RendererSceneViewHost> host;
    std::unique_ptr<SceneRenderState> state;
    SceneNode* root = nullptr;
    std::vector<SceneNode*> nodes;
    std::vector<std::unique_ptr<SceneViewBenchItem>> items;
    std::vector<std::unique_ptr<SceneViewBenchEntity>> entities;
    uint64_t draws = 0;

private:
    std::unique_ptr<bench::DirectMainContext> m_main;
    std::unique_ptr<SceneViewBenchTriangle> m_triangle;
    bool m_ownsPrograms = false;
};

void SceneViewRender(benchmark::State& state, bool drawTriangles)
{
    SceneViewBenchWorld world(drawTriangles);
    if (!world.ok) {
        state.SkipWithError("the renderer, its target or the scene could not be made");
        return;
    }
    int32_t stamp = 0;
    auto frame = [&] {
        ShaderEffectSet effects = world.renderer->Effects().ViewEffects();
        SceneViewInput input;
        input.context = world.state.get();
        input.target = world.target;
        input.sceneRoot = world.root;
        input.frameStamp = ++stamp;
        input.effects = &effects;
        input.camera = SceneViewBenchCamera();
        input.viewport = {0, 0, kSceneViewBenchSize, kSceneViewBenchSize, 0.0f, 1.0f};
        input.flags = SceneViewInput::kNoQueryOcclusion | SceneViewInput::kNoHighlight;
        world.state->submitSettings.services = RendererKeyServices(*world.renderer);
        SceneView::Render(*world.host, input);
        glFinish();
    };
    frame();
    world.draws = 0;
    for (auto _ : state)
        frame();
    if (world.draws != uint64_t(state.iterations()) * kSceneViewBenchDrawables)
        state.SkipWithError("the scene view did not draw every drawable once a frame");
}

void SceneRendererRender(benchmark::State& state, bool drawTriangles)
{
    SceneViewBenchWorld world(drawTriangles);
    if (!world.ok) {
        state.SkipWithError("the renderer, its target or the scene could not be made");
        return;
    }
    SceneRenderer scene(world.renderer.get(), &world.renderer->Effects(), kSceneViewBenchForwardOnly, 1, 1);
    SceneViewBenchGroup group(world.items);
    scene.AddSubmitterGroup(&group);
    const CameraMatrices camera = SceneViewBenchCamera();
    auto frame = [&] {
        const ShaderEffectSet effects = world.renderer->Effects().ViewEffects();
        RenderView view;
        view.AddViewport(ViewportRect {0, 0, kSceneViewBenchSize, kSceneViewBenchSize, 0.0f, 1.0f});
        view.camera = camera;
        Frustum::FromMatrices(view.frustum, camera.view, camera.projection);
        view.target = world.target;
        view.clearFlags = RenderView::kClearColour | RenderView::kClearDepth;
        view.effects = effects;
        view.AddPass(&world.renderer->Passes()->forward);
        scene.RenderView(nullptr, view, nullptr, effects, 0);
        scene.Lists().ReleaseAll();
        glFinish();
    };
    frame();
    world.draws = 0;
    for (auto _ : state)
        frame();
    if (world.draws != uint64_t(state.iterations()) * kSceneViewBenchDrawables)
        state.SkipWithError("the scene renderer did not draw every item once a frame");
}

} // namespace
} // namespace hvn

int main(int argc, char** argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
    __lsan_disable();
#endif
    hvn::bench::RegisterPair(
        "a frame of 5,000 drawables", [](benchmark::State& state) { hvn::SceneViewRender(state, false); },
        [](benchmark::State& state) { hvn::SceneRendererRender(state, false); });
    hvn::bench::RegisterPair(
        "a frame of 5,000 drawables that draw", [](benchmark::State& state) { hvn::SceneViewRender(state, true); },
        [](benchmark::State& state) { hvn::SceneRendererRender(state, true); });
    return hvn::bench::RunPairs(argc, argv);
}
