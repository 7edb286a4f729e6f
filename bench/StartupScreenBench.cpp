// One start-up screen frame at 1920 x 1080 (background, language picture, bar with its glow,
// image 2 and the fade) beside a frame that only clears and presents; and the five GPU benchmark
// scenes run for their two seconds into a 2048 x 2048 target, reported as the software
// renderer's baseline (frames counted, frames per counted second, long frames left out).
#include "app/LoadingScreen.h"
#include "core/Clock.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "renderer/benchmark/BenchmarkScenes.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace hvn;

// The device with a 1920 x 1080 pbuffer main context, made once for the whole run.
RenderContext* MainContext()
{
    // The static's initialiser runs on the first call, and a failure is remembered as null too, so
    // every benchmark here skips itself without trying again. Callers fetch the context before
    // their timed loop, which keeps this set-up out of the measurements.
    static RenderContext* context = [] {
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 1920;
        desc.height = 1080;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return static_cast<RenderContext*>(nullptr);
        // The plain pointer has to be taken before the move, because the device owns the context
        // from then on and made is left empty.
        RenderContext* raw = made.get();
        device.SetMainContext(std::move(made));
        // The shared states and programs are created only once the context is the device's main
        // one. If the programs cannot be made the answer is null, although the device keeps the
        // context.
        PredefinedStates::CreateInstance();
        if (!PrimitiveProgramSet::Create())
            return static_cast<RenderContext*>(nullptr);
        return raw;
    }();
    return context;
}

void StartupScreenFrame(benchmark::State& state)
{
    RenderContext* context = MainContext();
    if (!context) {
        state.SkipWithError("no render context");
        return;
    }
    LoadingScreen screen([] { return 1; });
    screen.SetMode(5, 4);
    screen.progress = 40.0f;
    // The real clock supplies only the starting value. Each pass then adds 0.6 s of pretend time,
    // however long the drawing took.
    uint64_t now = MonotonicNanoseconds();
    for (auto _ : state) {
        // Past the fade: every frame draws the whole screen.
        now += 600000000;
        screen.DrawFrameAt(now);
        // Finish blocks until the GL work is complete, so an iteration includes the rendering and
        // not just the queuing of commands. The reference frame ends the same way.
        context->Gl().Finish();
    }
}
BENCHMARK(StartupScreenFrame)->Unit(benchmark::kMillisecond);

// Reference: the same frame protocol with the clear alone.
void ClearAndPresentFrame(benchmark::State& state)
{
    RenderContext* context = MainContext();
    // Must follow MainContext, which creates the instance on its first call.
    PredefinedStates* library = PredefinedStates::Instance();
    if (!context || !library) {
        state.SkipWithError("no render context");
        return;
    }
    const std::array<float, 4> black {0.0f, 0.0f, 0.0f, 0.0f};
    for (auto _ : state) {
        if (!context->BeginFrame())
            continue;
        // The draw state is rebuilt for every frame, so the reference time includes filling it in
        // as well as the clear.
        DrawState clear;
        PipelineState& pipeline = clear.MutablePipelineState();
        pipeline.blend = &library->blendStates[0].state;
        pipeline.depthStencil = &library->depthStencilStates[6].state;
        TargetState& target = clear.MutableTargetState();
        target.SetFrameBuffer(*context, nullptr);
        ViewportRect viewport {0, 0, context->Width(), context->Height(), 0.0f, 1.0f};
        target.SetViewports(&viewport, 1);
        target.SetClearColours(&black, 1);
        target.clearFlags = kClearColour;
        context->ApplyDrawState(clear);
        context->EndFrame({});
        context->Present();
        context->Gl().Finish();
    }
}
BENCHMARK(ClearAndPresentFrame)->Unit(benchmark::kMillisecond);

// The textured mesh scene has no case of its own: its kind, like any unknown number, falls to the
// default.
std::unique_ptr<GpuBenchmarkScene> MakeScene(int32_t kind)
{
    switch (kind) {
    case GpuBenchmarkScene::kFillRate: return std::make_unique<FillRateScene>();
    case GpuBenchmarkScene::kTextureUpload: return std::make_unique<TextureUploadScene>();
    case GpuBenchmarkScene::kStateChanges: return std::make_unique<StateChangeScene>();
    case GpuBenchmarkScene::kShaderArithmetic: return std::make_unique<ShaderArithmeticScene>();
    default: return std::make_unique<TexturedMeshScene>();
    }
}

// One whole scene run with real frame times, as the hardware probe drives it.
void GpuBenchmarkSceneRun(benchmark::State& state)
{
    RenderContext* context = MainContext();
    if (!context) {
        state.SkipWithError("no render context");
        return;
    }
    // One target serves all iterations and is made before timing starts, while each iteration
    // builds a new scene.
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    if (!target || !target->Create2D(2048, 2048, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {})) {
        state.SkipWithError("no 2048 x 2048 target");
        return;
    }
    int32_t frames = 0;
    GpuBenchmarkResult result;
    for (auto _ : state) {
        std::unique_ptr<GpuBenchmarkScene> scene = MakeScene(int32_t(state.range(0)));
        if (!scene->Init()) {
            state.SkipWithError("scene resources could not be made");
            return;
        }
        scene->SetTarget(target.Get(), 2048, 2048);
        // Result and frame count restart with every run, so the counters set after the loop
        // describe the last run only.
        result = GpuBenchmarkResult {};
        frames = 0;
        uint64_t previous = MonotonicNanoseconds();
        int32_t status = BenchmarkSceneBase::kRunning;
        // The scene decides when it is done: Update receives the measured length of each frame in
        // seconds, for example 16,000,000 ns as 0.016, and the loop ends once it answers
        // kFinished. Because previous takes the time read before Update, the cost of Update falls
        // into the next frame.
        while (status != BenchmarkSceneBase::kFinished) {
            scene->Render();
            context->Gl().Finish();
            uint64_t now = MonotonicNanoseconds();
            status = scene->Update(result, float(double(now - previous) * 1e-9), 0.0f);
            previous = now;
            ++frames;
        }
        // The adjustment comes before the counters are read, so elapsed and hitches below are the
        // adjusted values.
        scene->AdjustResult(result);
        scene->Shutdown();
    }
    state.counters["frames"] = double(frames);
    state.counters["counted_s"] = double(result.elapsed);
    // With 120 frames, 3 hitches and 1.95 counted seconds this gives 117 / 1.95 = 60. An elapsed
    // time of zero reports 0 instead of dividing by it.
    state.counters["fps"] = result.elapsed > 0.0f ? double(frames - int32_t(result.hitches)) / double(result.elapsed) : 0.0;
    state.counters["hitches"] = double(result.hitches);
}
// Each Arg becomes range(0) and so picks the scene. A run lasts as long as its scene wants, so the
// iteration count is fixed at one to stop the library from repeating it to gather time.
BENCHMARK(GpuBenchmarkSceneRun)
    ->ArgName("kind")
    ->Arg(GpuBenchmarkScene::kFillRate)
    ->Arg(GpuBenchmarkScene::kTextureUpload)
    ->Arg(GpuBenchmarkScene::kStateChanges)
    ->Arg(GpuBenchmarkScene::kShaderArithmetic)
    ->Arg(GpuBenchmarkScene::kTexturedMeshes)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
