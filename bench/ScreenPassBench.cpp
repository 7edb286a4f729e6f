// The screen pass: a login-like screen of containers and filled rectangles drawn by
// InterfaceManager::DrawScreen into a 1280x720 window on llvmpipe, with the draw batches a frame
// takes. No reference does the same work, so the figures are absolute: with the GPU waited for in
// every frame, and the CPU side alone (the frame queued and submitted, not waited for), each as
// milliseconds and as a share of a 60 Hz frame.
#include "FrameTimes.h"

#include "core/DisplayScale.h"
#include "gl/GlFunctions.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "shaders/RecordingEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "ui/BasicComponents.h"
#include "ui/ManagerTestSupport.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;

GlFunctions g_forwarded;
int64_t g_draws = 0;
test::RecordingEffectHost g_effectHost;

// The window as a 1280x720 pbuffer, the canvas over it and a manager with the login screen open.
struct ScreenSetup {
    ClipRect clip;
    DisplayScale scale;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    std::unique_ptr<RenderTargetSet> targets;
    std::unique_ptr<kiln_test::ManagerFixture> ui;
    RenderContext* context = nullptr;

    bool Create(std::string& failure)
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return false;
        context = made.get();
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        g_forwarded = context->Gl();
        GlFunctions counting = g_forwarded;
        counting.DrawElements = [](uint32_t mode, int32_t count, uint32_t type, const void* offset) {
            ++g_draws;
            g_forwarded.DrawElements(mode, count, type, offset);
        };
        context->ReplaceGlFunctions(counting);
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(g_effectHost);
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, *programs, *effects);
        if (!canvas->Init())
            return false;
        scale.UpdateFactors(kWidth, kHeight);
        targets = std::make_unique<RenderTargetSet>("ScreenPassBench");
        ui = std::make_unique<kiln_test::ManagerFixture>();
        ui->host.width = kWidth;
        ui->host.height = kHeight;
        ui->manager.SetCanvas(canvas.get());
        ui->manager.SetScreen(ScreenSurface {context, &scale, targets.get()});
        BuildLoginScreen();
        return true;
    }

    // A full-screen container with a background, a title bar, two boxes with fields, a button and
    // a row of three entries: the login screen's rectangles at 1280x720.
    void BuildLoginScreen()
    {
        const std::vector<std::array<int32_t, 5>> rects = {
            {0, 0, kWidth, kHeight, 0x203040},   {440, 60, 400, 60, 0x6080a0},  {480, 200, 320, 80, 0x808080},
            {500, 240, 280, 20, 0x101010},       {480, 300, 320, 80, 0x808080}, {500, 340, 280, 20, 0x101010},
            {560, 420, 160, 60, 0x2060a0},       {1000, 560, 60, 100, 0x40c060}, {1080, 560, 60, 100, 0x40c060},
            {1160, 560, 60, 100, 0x40c060},
        };
        std::vector<kiln_test::Node> nodes {{0, -1, 0, 0, kWidth, kHeight}};
        for (const auto& r : rects)
            nodes.push_back({3, 0, r[0], r[1], r[2], r[3]});
        kiln_test::BuildInterface(ui->store, 1, nodes);
        for (size_t i = 0; i < rects.size(); ++i) {
            auto& rect = static_cast<RectangleComponent&>(*ui->At(1, int(i + 1)));
            rect.filled = true;
            rect.colour = uint32_t(rects[i][4]);
        }
        ui->manager.SetRootInterface(1);
        ui->manager.Tick(0);
    }

    ~ScreenSetup()
    {
        ui.reset();
        targets.reset();
        canvas.reset();
        effects.reset();
        programs.reset();
        if (context)
            context->ReplaceGlFunctions(g_forwarded);
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }
};

void LoginFrame(benchmark::State& benchState, bool waitForGpu)
{
    ScreenSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    int64_t draws = 0;
    int64_t frames = 0;
    hvn::bench::FrameTimes times;
    for (auto _ : benchState) {
        g_draws = 0;
        setup.ui->manager.DrawScreen(0.0f);
        setup.canvas->EndFrame();
        if (waitForGpu)
            glFinish();
        draws = g_draws;
        ++frames;
    }
    times.Report(benchState, frames);
    if (!waitForGpu)
        glFinish();
    benchState.counters["batches per frame"] = double(draws);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("LoginScreenFrame1280x720/gpu", [](benchmark::State& s) { LoginFrame(s, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LoginScreenFrame1280x720/cpu", [](benchmark::State& s) { LoginFrame(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
