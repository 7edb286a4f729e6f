// The ambient-occlusion pass at 683 x 384 on llvmpipe: SSAO (mode 1), and HBAO with its two
// geometry-aware blur steps (mode 2), over a depth buffer of two receding walls. The reference is
// the texture copier drawing one quad of the same size, the cheapest full-screen draw the
// renderer has; each figure waits for the GPU.
#include "BenchContext.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureCopier.h"
#include "gl/TextureFormat.h"
#include "renderer/Renderer.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SourceProgramCache.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using namespace hvn;

constexpr uint32_t kWidth = 683;
constexpr uint32_t kHeight = 384;

// Builds everything one benchmark needs in its constructor, in dependency order: context, shared
// singletons, renderer and copier, targets, then the pass. A failed step returns early and leaves
// ready false, but the object still counts as constructed, so the destructor runs in full either
// way.
class Scene {
public:
    Scene()
    {
        // Mesa reads these variables when it loads its driver, so they must be set before the
        // context is created. The last argument overwrites values already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        m_context = std::make_unique<bench::DirectMainContext>();
        if (!m_context->Ok())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        if (!renderer || !PrimitiveProgramSet::Create() || !copier.Create())
            return;
        // Enabled before the active set is copied into effects below, so that the pass is drawn
        // with this effect on.
        renderer->Effects().Enable(kEffectViewportlookupscale);
        TextureDesc colour;
        colour.width = kWidth;
        colour.height = kHeight;
        colour.format = TextureFormatId::kRgba8;
        // Copies the colour description so that only the format differs and both attachments keep
        // the same size.
        TextureDesc depth = colour;
        depth.format = TextureFormatId::kDepth24;
        gBuffer = FrameBuffer::CreateShared("GBufferNormalDepth", GL_TEXTURE_2D, &colour, 1, depth, 0);
        occlusion = FrameBuffer::CreateShared("SSAO", GL_TEXTURE_2D, &colour, 1, TextureDesc {}, 0);
        if (!gBuffer || !occlusion)
            return;
        FillWalls();
        settings.ApplyDeviceValues();
        pass = std::make_unique<SsaoBlurPass>();
        pass->SetSettings(&settings);
        pass->SetFrameBuffers(gBuffer.Get(), occlusion);
        Matrix44& p = view.camera.projection;
        const float nearDepth = 1.0f;
        const float farDepth = 200.0f;
        // Perspective with a 60 degree vertical field of view: 1.7320508 is 1 / tan(30 degrees),
        // and the horizontal scale is 1.732 * 384 / 683 = 0.974. Clip w equals view z, so z = 1
        // maps to -1 and z = 200 to 1. FillWalls repeats these near and far planes as constants,
        // so change both together.
        p.m[0] = 1.7320508f * float(kHeight) / float(kWidth);
        p.m[5] = 1.7320508f;
        p.m[10] = (farDepth + nearDepth) / (farDepth - nearDepth);
        p.m[11] = 1.0f;
        p.m[14] = -2.0f * farDepth * nearDepth / (farDepth - nearDepth);
        p.m[15] = 0.0f;
        view.AddViewport({0, 0, int32_t(kWidth), int32_t(kHeight), 0.0f, 1.0f});
        effects = renderer->Effects().Active();
        ready = true;
    }
    ~Scene()
    {
        // The pass goes before the buffers and settings it was given pointers to, and the context
        // goes last because the releases before it may still need GL.
        pass.reset();
        occlusion.Reset();
        gBuffer.Reset();
        renderer.reset();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        m_context.reset();
    }

    RenderContext& Context() { return *RenderDevice::Get()->MainContext(); }

    void RunPass()
    {
        // State and lists are fresh on each call, so nothing carries over between iterations.
        DrawState state;
        RenderItemLists lists;
        if (pass->Begin(state, Context(), effects, view, lists))
            pass->Draw(renderer.get(), state, effects, view, lists);
        state.Release();
        // GL only queues work, so without this wait the timing would miss most of the drawing.
        Context().Gl().Finish();
    }

    bool ready = false;
    std::unique_ptr<Renderer> renderer;
    TextureCopier copier;
    AmbientOcclusionSettings settings;
    SharedPtr<FrameBuffer> gBuffer;
    RenderTargetPtr occlusion;
    std::unique_ptr<SsaoBlurPass> pass;
    RenderView view;
    ShaderEffectSet effects;

private:
    // Two walls meeting in a valley down the middle, one depth clear per column.
    void FillWalls()
    {
        RenderContext& context = Context();
        context.SetDepthStencilState(*StockStates::DepthLess());
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float z = 30.0f - 0.05f * std::fabs(float(x) - float(kWidth) / 2.0f);
            // The projection's (m10 * z + m14) / z with its numbers filled in: 201/199 and
            // 400/199. Column 0 has z = 12.925 and stores depth 0.927; column 341 has z = 29.975
            // and stores 0.971, so the middle is farthest away.
            const float ndc = (201.0f / 199.0f) - 400.0f / (199.0f * z);
            // Clears obey the scissor box, which limits each one to a single column.
            context.SetScissor(true, int32_t(x), 0, 1, int32_t(kHeight));
            context.ClearDepthStencil(gBuffer.Get(), 0, 2, ndc * 0.5f + 0.5f);
        }
        context.SetScissor(false, 0, 0, 0, 0);
    }

    std::unique_ptr<bench::DirectMainContext> m_context;
};

void AmbientOcclusion(benchmark::State& state, int32_t mode)
{
    // Built before the timed loop, so set-up and the wall clears are not measured.
    Scene scene;
    if (!scene.ready) {
        state.SkipWithError("no llvmpipe context or targets");
        return;
    }
    scene.pass->SetMode(mode);
    for (auto _ : state)
        scene.RunPass();
}

void SsaoMode1(benchmark::State& state)
{
    AmbientOcclusion(state, 1);
}
void HbaoMode2WithBlur(benchmark::State& state)
{
    AmbientOcclusion(state, 2);
}

// Reference: one copier quad of the same size from the G-buffer's colour into the occlusion target.
void ReferenceCopierQuad(benchmark::State& state)
{
    Scene scene;
    if (!scene.ready) {
        state.SkipWithError("no llvmpipe context or targets");
        return;
    }
    // Shared by all iterations and released once after the loop, whereas RunPass makes and
    // releases its own state each time.
    DrawState base;
    for (auto _ : state) {
        (void)scene.copier.Draw(scene.Context(), base, scene.occlusion.Get(), *scene.gBuffer->GetColourTextures()[0],
                                nullptr, nullptr);
        scene.Context().Gl().Finish();
    }
    base.Release();
}

BENCHMARK(SsaoMode1)->Unit(benchmark::kMillisecond);
BENCHMARK(HbaoMode2WithBlur)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceCopierQuad)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
