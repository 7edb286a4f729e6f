// One model component's picture on llvmpipe: the test world's two-tone box, built by the
// component's own model-file path, drawn by the model sprite renderer (pooled targets, the shared
// light and the picture's shader switches, its scene view render, the post-processing into the
// resolve target and the composite through the canvas) beside the renderer's forward pass
// drawing the same model with the same matrices into a target of the same size alone, beside the
// same scene passes the picture runs (with ambient occlusion where the device draws it: the
// geometry pass, the occlusion pass and the forward pass), and beside one scene view render of
// the same model and view, each without the component's set-up, post-processing and
// compose. All wait for the GPU at the end of every picture. The model sprite run also counts the pooled targets made after its first
// picture: a steady state makes none.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "gl/DeviceCapabilities.h"
#include "ui/BasicComponents.h"
#include "ui/InterfaceStore.h"
#include "ui/ModelSourceHost.h"
#include "ui/ModelSpriteRenderer.h"
#include "ui/ModelSpriteSceneViewHost.h"
#include "ui/ModelSpriteView.h"
#include "support/TreePaths.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace hvn;

constexpr int32_t kSize = 64;
constexpr int32_t kBox = 16;
constexpr std::array<PassDescriptor, 2> kScenePasses {{{3, 16, 0}, {4, 16, 2}}};

// A llvmpipe main context with a started renderer, its passes, post-processing and model formats,
// and a 64 x 64 canvas target standing for the window.
class SpriteBenchRenderer {
public:
    SpriteBenchRenderer()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        m_main = std::make_unique<bench::DirectMainContext>();
        if (!m_main->Ok()) {
            m_failure = m_main->Failure();
            return;
        }
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        if (!renderer || !renderer->Start("")) {
            m_failure = "the renderer could not start";
            return;
        }
        renderer->CreatePasses();
        if (!renderer->CreatePostProcessing() || !renderer->CreateSharedGeometry()) {
            m_failure = "the renderer's post-processing or model formats could not be made";
            return;
        }
        ShaderEffectRegistry& effects = renderer->Effects();
        effects.Enable(kEffectViewTransforms);
        effects.Enable(kEffectVertexColour);
        effects.Enable(kEffectVertexTransforms2d);
        (void)renderer->GetDisplayScale().UpdateFactors(kSize, kSize);
        canvasTarget = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        if (!canvasTarget || !canvasTarget->Create2D(kSize, kSize, TextureFormatId::kRgba8, 0, 0, options)) {
            m_failure = "the canvas target could not be made";
            return;
        }
        canvasState.MutableTargetState().SetFrameBuffer(*RenderDevice::Get()->MainContext(), canvasTarget.Get());
        std::ifstream in(std::string(KILN_BENCH_SPRITE_MODELS) + "/files/two-tone.bin", std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        component = MakeRecordComponent(nullptr, 6, 0);
        ModelComponent& c = Component();
        c.computedWidth = kSize;
        c.computedHeight = kSize;
        c.modelId = kBox;
        c.angle1 = 160;
        c.angle2 = 256;
        c.zoom = 500;
        if (file.empty()
            || ModelSource::BuildComponentModel(c, file.data(), file.size(), renderer->Materials(), nullptr,
                                                c.shownModel)
                   != ArchiveStatus::Ready) {
            m_failure = "the world's two-tone box could not be built";
        }
    }
    ~SpriteBenchRenderer()
    {
        component = ComponentPtr();
        canvasState.Release();
        canvasTarget = SharedPtr<FrameBuffer>();
        renderer.reset();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
        m_main.reset();
    }
    SpriteBenchRenderer(const SpriteBenchRenderer&) = delete;
    SpriteBenchRenderer& operator=(const SpriteBenchRenderer&) = delete;

    [[nodiscard]] const char* Failure() const { return m_failure.empty() ? nullptr : m_failure.c_str(); }
    [[nodiscard]] ModelComponent& Component() { return *static_cast<ModelComponent*>(component.Get()); }

    std::unique_ptr<Renderer> renderer;
    SharedPtr<FrameBuffer> canvasTarget;
    DrawState canvasState;
    std::vector<uint8_t> file;
    ComponentPtr component;

private:
    std::unique_ptr<bench::DirectMainContext> m_main;
    std::string m_failure;
};

bool DrawPicture(SpriteBenchRenderer& setUp, ModelSpriteRenderer& sprites)
{
    Canvas2D& canvas = setUp.renderer->Canvas();
    canvas.SetTargetSize(kSize, kSize);
    canvas.SetClipRect(0, 0, kSize, kSize);
    canvas.PushState(setUp.canvasState);
    const bool drawn = sprites.Draw(setUp.Component(), 0, 0);
    canvas.PopState();
    return drawn;
}

void SpriteRender(benchmark::State& state)
{
    SpriteBenchRenderer setUp;
    if (const char* failure = setUp.Failure()) {
        state.SkipWithError(failure);
        return;
    }
    ModelSpriteRenderer sprites(*setUp.renderer);
    // The first picture compiles the programs and makes the pooled targets.
    if (!DrawPicture(setUp, sprites)) {
        state.SkipWithError("the box did not draw");
        return;
    }
    glFinish();
    const size_t targetsBefore = setUp.renderer->SharedTargets().Entries().size();
    int64_t pictures = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DrawPicture(setUp, sprites));
        glFinish();
        ++pictures;
    }
    state.counters["pictures"] = double(pictures);
    state.counters["targets made after the first"] =
        double(setUp.renderer->SharedTargets().Entries().size() - targetsBefore);
}

// What the reference draws: the forward pass alone, the picture's scene passes, or one scene view
// render of the model (the same view the picture renders, without its set-up, post-processing
// and compose).
enum class SceneReference : uint8_t { ForwardPass, ScenePasses, SceneView };

void SceneRender(benchmark::State& state, SceneReference reference)
{
    const bool withOcclusion = reference != SceneReference::ForwardPass;
    SpriteBenchRenderer setUp;
    if (const char* failure = setUp.Failure()) {
        state.SkipWithError(failure);
        return;
    }
    Renderer& renderer = *setUp.renderer;
    ModelComponent& c = setUp.Component();
    Model& model = *c.shownModel;
    // The same matrices as the component's picture.
    ModelSpriteView::Pose pose;
    pose.angleX = c.angle1;
    pose.angleY = c.angle2;
    pose.zoom = c.zoom;
    const Matrix44 world = ModelSpriteView::ModelMatrix(pose, 0);
    BoundingBox placed = model.bounds;
    BoundingBox::Transform(placed, world);
    ModelSpriteView::Frame frame;
    frame.clipWidth = kSize;
    frame.clipHeight = kSize;
    frame.placement = ModelSpriteView::Place(pose, 0, 0, kSize, kSize, 0, 0, 512, 512);
    frame.depth = ModelSpriteView::DepthOf(placed, c.zoom);
    Matrix44 projection;
    Matrix44 inverse;
    if (!ModelSpriteView::Projection(frame, projection, inverse)) {
        state.SkipWithError("the picture's projection could not be made");
        return;
    }
    RenderInstance::SetWorldMatrix(model, world);
    model.UpdateAnimationFrame(1, 0);
    RenderTargetPtr target = renderer.AcquireRenderTarget("ModelSpriteBenchScene", GL_TEXTURE_2D, 512, 512,
                                                          TextureFormatId::kRgba8, TextureFormatId::kDepth16);
    if (!target) {
        state.SkipWithError("the scene target could not be made");
        return;
    }
    // The picture's own scene passes where the device draws ambient occlusion: the geometry pass
    // into normals and depth, the occlusion pass, then the forward pass sampling the occlusion.
    PassSet& passes = *renderer.Passes();
    SsaoEffect& occlusionEffect = renderer.Effects().EffectAs<SsaoEffect>(kEffectSsao);
    const bool occlusion = withOcclusion && occlusionEffect.IsSupported();
    RenderTargetPtr normals;
    RenderTargetPtr occluded;
    if (occlusion) {
        normals = renderer.AcquireRenderTarget("ModelSpriteBenchNormals", GL_TEXTURE_2D, 512, 512,
                                               TextureFormatId::kRgba8, TextureFormatId::kDepth16);
        const uint32_t format = renderer.Capabilities().renderableR8 ? TextureFormatId::kR8 : TextureFormatId::kRgb565;
        occluded = renderer.AcquireRenderTarget("ModelSpriteBenchOcclusion", GL_TEXTURE_2D, 512, 512, format, 0);
        if (!normals || !occluded || normals->GetDepthTexture() == nullptr) {
            state.SkipWithError("the occlusion targets could not be made");
            return;
        }
        passes.geometry.SetTargetFrameBuffer(normals.Get());
        passes.geometry.SetSceneDepth(normals->GetDepthTexture());
        passes.ssaoBlur.SetFrameBuffers(normals.Get(), occluded);
        passes.ssaoBlur.SetMode(ModelSpriteRenderer::OcclusionMode(renderer.Capabilities()));
        occlusionEffect.target = occluded;
    }
    SceneRenderer scene(&renderer, &renderer.Effects(), kScenePasses, 1, 0);
    RenderContext& context = *RenderDevice::Get()->MainContext();
    // The scene view's state holds only the model, as the picture's does.
    SceneRenderState viewState(&renderer, 16);
    if (viewState.drawableSet) {
        viewState.mainRenderer.RemoveSubmitterGroup(viewState.drawableSet.get());
        viewState.secondaryRenderer.RemoveSubmitterGroup(viewState.drawableSet.get());
    }
    ModelDrawCallback drawList;
    drawList.settings.services = RendererKeyServices(renderer);
    viewState.mainRenderer.AddSubmitterGroup(&drawList);
    viewState.secondaryRenderer.AddSubmitterGroup(&drawList);
    ModelSpriteSceneViewHost host(renderer);
    GpuTexture* ownDepth = target->GetDepthTexture();
    int32_t stamp = 0;
    auto renderView = [&] {
        if (occlusion)
            (void)target->SetDepthAttachment(normals->GetDepthTexture());
        host.SetGBuffer(occlusion ? normals.Get() : nullptr);
        drawList.Add(&model);
        ShaderEffectSet effects = renderer.Effects().Requested();
        if (occlusion)
            effects.Set(kEffectSsao);
        SceneViewInput input;
        input.context = &viewState;
        input.target = target;
        input.effects = &effects;
        input.frameStamp = ++stamp;
        CameraMatrices::Set(input.camera, Matrix44 {}, projection);
        input.viewport = ViewportRect {0, 0, kSize, kSize, 0.0f, 1.0f};
        input.background = {0.0f, 0.0f, 0.0f, 0.0f};
        input.flags = SceneViewInput::kModelSpriteFlags | SceneViewInput::kWaitForPrograms;
        SceneView::Render(host, input);
        drawList.drawList.clear();
        viewState.Empty();
        if (occlusion && ownDepth != nullptr)
            (void)target->SetDepthAttachment(ownDepth);
    };
    auto render = [&] {
        if (reference == SceneReference::SceneView) {
            renderView();
            return;
        }
        context.ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        context.ClearDepthStencil(target.Get(), 0, RenderView::kClearDepth, 1.0f);
        RenderView view;
        const Matrix44 identity;
        CameraMatrices::Set(view.camera, identity, projection);
        Frustum::FromMatrices(view.frustum, identity, projection);
        view.target = target;
        view.clearFlags = 0;
        view.AddViewport(ViewportRect {0, 0, kSize, kSize, 0.0f, 1.0f});
        if (occlusion) {
            view.AddPass(&passes.geometry);
            view.AddPass(&passes.ssaoBlur);
        }
        view.AddPass(&passes.forward);
        view.flags = RenderView::kWaitForPrograms;
        view.effects = renderer.Effects().Requested();
        if (occlusion)
            view.effects.Set(kEffectSsao);
        ModelSubmitSettings settings;
        settings.services = RendererKeyServices(renderer);
        RenderItemLists& lists = scene.Lists();
        lists.ReleaseAll();
        SubmitModelToRenderLists(model, lists, settings, view, view.effects);
        const uint32_t mask = view.ViewMask();
        scene.PreparePasses(view, view.effects, mask);
        scene.RunPasses(view, context, view.effects, mask);
        lists.ReleaseAll();
    };
    render();
    glFinish();
    for (auto _ : state) {
        render();
        glFinish();
    }
    if (occlusion) {
        passes.geometry.SetTargetFrameBuffer(nullptr);
        passes.geometry.SetSceneDepth(nullptr);
        passes.ssaoBlur.SetFrameBuffers(nullptr, RenderTargetPtr());
        passes.ssaoBlur.ClearMode();
        occlusionEffect.target = RenderTargetPtr();
    }
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
    __lsan_disable();
#endif
    hvn::bench::RegisterPair("one model component picture of the two-tone box", SpriteRender,
                             [](benchmark::State& state) { SceneRender(state, SceneReference::ForwardPass); });
    // The same picture beside the scene passes it runs (with ambient occlusion where the device
    // draws it: geometry, occlusion and forward passes), without the component's set-up, the
    // post-processing and the compose.
    hvn::bench::RegisterPair("one model component picture vs its scene passes", SpriteRender,
                             [](benchmark::State& state) { SceneRender(state, SceneReference::ScenePasses); });
    // The picture beside one scene view render of the same model and view: what the picture adds
    // is its set-up (targets, light, shadow record, switches), the post-processing and the compose.
    hvn::bench::RegisterPair("one model component picture vs the scene view render of its model", SpriteRender,
                             [](benchmark::State& state) { SceneRender(state, SceneReference::SceneView); });
    return hvn::bench::RunPairs(argc, argv);
}
