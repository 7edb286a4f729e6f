// Drawing through draw states: 10,000 small draws per frame recorded on the main thread and
// replayed by the render thread, beside the same draws issued in plain GL on a direct context;
// and the GL calls a repeated draw state costs, beside the calls of a forced full apply.
#include "gl/DrawState.h"
#include "gl/GlFunctions.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexArrayCache.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace hvn;

constexpr int kDrawsPerFrame = 10000;

// One small triangle: position (x, y, z) and colour (r, g, b, a).
constexpr std::array<float, 21> kTriangle {-0.1f, -0.1f, 0.0f, 1, 0, 0, 1, 0.1f, -0.1f, 0.0f, 0, 1, 0, 1,
                                           0.0f,  0.1f,  0.0f, 0, 0, 1, 1};

RenderContextDesc Desc(bool deferred, bool offscreen)
{
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.deferred = deferred;
    desc.offscreen = offscreen;
    return desc;
}

// The triangle's buffer, format and layout, and a draw state with the colour program.
struct DrawSetup {
    VertexAttributeSet format;
    GpuBuffer vertices;
    VertexLayout layout;
    DrawState state;

    bool Create()
    {
        static VertexAttributeDesc attributes[2];
        attributes[0].Init("aPos", 2, 0, 0, 0);
        attributes[1].Init("aColour", 3, 0, 10, 0);
        format.Assign(attributes, 2);
        if (!vertices.CreateVertexBuffer(sizeof kTriangle, kTriangle.data()))
            return false;
        layout.Init();
        layout.Assign(&format, &vertices);
        state.SetVertexLayout(&layout);
        PipelineState& pipeline = state.MutablePipelineState();
        pipeline.program = &PrimitiveProgramSet::Instance()->Program(0);
        pipeline.raster = &PredefinedStates::Instance()->rasterStates[3].state;
        return true;
    }
};

void BM_RecordedDrawsReplayedByTheRenderThread(benchmark::State& benchState)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    std::string failure;
    auto made = RenderContext::Create(Desc(true, false), failure);
    if (!made) {
        benchState.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    RenderContext* main = made.get();
    device.SetMainContext(std::move(made));
    // The recording thread's own context: programs and buffers are made with it, and it closes
    // each frame with a fence.
    std::unique_ptr<RenderContext> own = RenderContext::Create(Desc(false, true), failure);
    PredefinedStates::CreateInstance();
    // As at renderer start: recorded layouts find their vertex array here instead of making one
    // per draw.
    VertexArrayCache::Create();
    auto setup = std::make_unique<DrawSetup>();
    if (!own || !PrimitiveProgramSet::Create() || !setup->Create()) {
        benchState.SkipWithError("setup failed");
    } else {
        own->Gl().Finish();
        for (auto _ : benchState) {
            (void)main->BeginFrame();
            for (int i = 0; i < kDrawsPerFrame; ++i) {
                main->ApplyDrawState(setup->state);
                main->DrawArrays(GL_TRIANGLES, 0, 3);
            }
            main->EndFrame({});
            main->FlushFrames();
        }
        benchState.SetItemsProcessed(benchState.iterations() * kDrawsPerFrame);
    }
    setup.reset();
    PrimitiveProgramSet::Destroy();
    PredefinedStates::DestroyInstance();
    VertexArrayCache::Destroy();
    own.reset();
    RenderDevice::DestroySingleton();
}
BENCHMARK(BM_RecordedDrawsReplayedByTheRenderThread)->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference: the same draws as plain GL calls on a direct context.
void BM_RawGlDrawsReference(benchmark::State& benchState)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    std::string failure;
    auto made = RenderContext::Create(Desc(false, false), failure);
    if (!made) {
        benchState.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    device.SetMainContext(std::move(made));
    PredefinedStates::CreateInstance();
    if (!PrimitiveProgramSet::Create()) {
        benchState.SkipWithError("no programs");
    } else {
        GLuint program = PrimitiveProgramSet::Instance()->Program(0).Name();
        GLuint buffer = 0;
        GLuint vertexArray = 0;
        glGenBuffers(1, &buffer);
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 28, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 28, reinterpret_cast<const void*>(12));
        glDisable(GL_CULL_FACE);
        for (auto _ : benchState) {
            for (int i = 0; i < kDrawsPerFrame; ++i) {
                glUseProgram(program);
                glBindVertexArray(vertexArray);
                glDrawArrays(GL_TRIANGLES, 0, 3);
            }
            glFinish();
        }
        benchState.SetItemsProcessed(benchState.iterations() * kDrawsPerFrame);
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteBuffers(1, &buffer);
    }
    PrimitiveProgramSet::Destroy();
    PredefinedStates::DestroyInstance();
    RenderDevice::DestroySingleton();
}
BENCHMARK(BM_RawGlDrawsReference)->Unit(benchmark::kMillisecond)->Iterations(20);

// Counts every call made through the state-related entries of a function table.
GlFunctions g_real;
int64_t g_calls = 0;

template <auto Member>
struct Counted;

template <typename Result, typename... Args, Result (*GlFunctions::*Member)(Args...)>
struct Counted<Member> {
    static Result Call(Args... arguments)
    {
        ++g_calls;
        return (g_real.*Member)(arguments...);
    }
};

template <auto Member>
void Count(GlFunctions& table)
{
    table.*Member = &Counted<Member>::Call;
}

GlFunctions CountingTable(const GlFunctions& real)
{
    g_real = real;
    GlFunctions table = real;
    Count<&GlFunctions::Enable>(table);
    Count<&GlFunctions::Disable>(table);
    Count<&GlFunctions::BlendFuncSeparate>(table);
    Count<&GlFunctions::BlendEquationSeparate>(table);
    Count<&GlFunctions::ColorMask>(table);
    Count<&GlFunctions::CullFace>(table);
    Count<&GlFunctions::PolygonOffset>(table);
    Count<&GlFunctions::LineWidth>(table);
    Count<&GlFunctions::PolygonMode>(table);
    Count<&GlFunctions::DepthMask>(table);
    Count<&GlFunctions::DepthFunc>(table);
    Count<&GlFunctions::StencilMask>(table);
    Count<&GlFunctions::StencilFuncSeparate>(table);
    Count<&GlFunctions::StencilOpSeparate>(table);
    Count<&GlFunctions::Scissor>(table);
    Count<&GlFunctions::Viewport>(table);
    Count<&GlFunctions::DepthRangef>(table);
    Count<&GlFunctions::BindFramebuffer>(table);
    Count<&GlFunctions::ActiveTexture>(table);
    Count<&GlFunctions::BindTexture>(table);
    Count<&GlFunctions::BindVertexArray>(table);
    Count<&GlFunctions::BindBufferBase>(table);
    Count<&GlFunctions::BindBuffer>(table);
    Count<&GlFunctions::UseProgram>(table);
    Count<&GlFunctions::Uniform1i>(table);
    return table;
}

// GL calls per ApplyDrawState of an unchanged draw state on the default framebuffer ("calls"),
// beside the calls of the same apply with full state forced ("reference calls").
void BM_RepeatedApplyDrawStateCalls(benchmark::State& benchState)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    std::string failure;
    auto made = RenderContext::Create(Desc(false, false), failure);
    if (!made) {
        benchState.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    RenderContext* context = made.get();
    device.SetMainContext(std::move(made));
    PredefinedStates::CreateInstance();
    auto setup = std::make_unique<DrawSetup>();
    if (!PrimitiveProgramSet::Create() || !setup->Create()) {
        benchState.SkipWithError("setup failed");
    } else {
        GlFunctions saved = context->Gl();
        context->ReplaceGlFunctions(CountingTable(saved));
        context->ApplyDrawState(setup->state);
        context->Shadow().SetForceFullState(true);
        g_calls = 0;
        context->ApplyDrawState(setup->state);
        int64_t fullCalls = g_calls;
        context->Shadow().SetForceFullState(false);
        g_calls = 0;
        for (auto _ : benchState)
            context->ApplyDrawState(setup->state);
        benchState.counters["calls"] = double(g_calls) / double(benchState.iterations());
        benchState.counters["reference calls"] = double(fullCalls);
        context->ReplaceGlFunctions(saved);
    }
    setup.reset();
    PrimitiveProgramSet::Destroy();
    PredefinedStates::DestroyInstance();
    RenderDevice::DestroySingleton();
}
BENCHMARK(BM_RepeatedApplyDrawStateCalls);

}

BENCHMARK_MAIN();
