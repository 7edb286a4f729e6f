// The renderer object: building it (members, worker pool, canvas, frame targets) beside making
// and probing a render context, which is all the device layer does for a start; and its idle
// per-frame work (upkeep and end of frame) beside a frame that only clears and finishes. The
// counter "allocations/100 frames" is what 100 idle frames allocate (the aim is 0).
#include "BenchContext.h"
#include "BenchRatio.h"
#include "core/Allocator.h"
#include "gl/GlFunctions.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"

#include <GL/glew.h>

#include <memory>
#include <string>

namespace {

using namespace hvn;

void CreateRenderer(benchmark::State& state)
{
    bench::DirectMainContext main;
    if (!main.Ok()) {
        state.SkipWithError(main.Failure());
        return;
    }
    PredefinedStates::CreateInstance();
    for (auto _ : state) {
        std::unique_ptr<Renderer> renderer = Renderer::Create();
        if (!renderer || !renderer->Start("")) {
            state.SkipWithError("the renderer could not start");
            break;
        }
        benchmark::DoNotOptimize(renderer.get());
    }
    PredefinedStates::DestroyInstance();
}

void CreateContextReference(benchmark::State& state)
{
    for (auto _ : state) {
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        std::string failure;
        auto context = RenderContext::Create(desc, failure);
        if (!context) {
            state.SkipWithError(failure.c_str());
            break;
        }
        benchmark::DoNotOptimize(device.Caps().glMajor);
        context.reset();
        RenderDevice::DestroySingleton();
    }
}

void IdleFrames(benchmark::State& state)
{
    bench::DirectMainContext main;
    if (!main.Ok()) {
        state.SkipWithError(main.Failure());
        return;
    }
    PredefinedStates::CreateInstance();
    {
        std::unique_ptr<Renderer> renderer = Renderer::Create();
        if (!renderer || !renderer->Start("")) {
            state.SkipWithError("the renderer could not start");
        } else {
            RenderContext& context = *RenderDevice::Get()->MainContext();
            // Warm-up: the first frames settle the pools.
            for (int frame = 0; frame < 10; ++frame) {
                renderer->Update();
                renderer->ReleaseRetiredResources();
            }
            const uint64_t before = SystemAllocator::AllocationCount();
            for (int frame = 0; frame < 100; ++frame) {
                renderer->Update();
                renderer->ReleaseRetiredResources();
            }
            state.counters["allocations/100 frames"] = double(SystemAllocator::AllocationCount() - before);
            for (auto _ : state) {
                renderer->Update();
                renderer->ReleaseRetiredResources();
                context.Gl().Finish();
            }
        }
    }
    PredefinedStates::DestroyInstance();
}

void ClearFrameReference(benchmark::State& state)
{
    bench::DirectMainContext main;
    if (!main.Ok()) {
        state.SkipWithError(main.Failure());
        return;
    }
    const GlFunctions& gl = RenderDevice::Get()->MainContext()->Gl();
    for (auto _ : state) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.Finish();
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("renderer start vs context creation", CreateRenderer, CreateContextReference);
    hvn::bench::RegisterPair("idle frame vs clear frame", IdleFrames, ClearFrameReference);
    return hvn::bench::RunPairs(argc, argv);
}
