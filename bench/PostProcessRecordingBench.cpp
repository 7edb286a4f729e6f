// What recording the post-processing chain costs the main thread of a deferred context, as the
// running client records its frames: one run with three effects that each copy their input
// through the texture copier (the chain acquires and hands back its two targets, plans the
// ping-pong and runs the effects), beside recording the same three copier draws between two
// frame buffers. Only the recording is timed: opening the frame, closing it and waiting for the
// render thread to replay it are left out.
#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureCopier.h"
#include "gl/TextureFormat.h"
#include "renderer/postprocess/PostProcessChain.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessFrame.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace hvn;

constexpr uint32_t kSize = 256;
constexpr int kEffects = 3;

// The plain draw both sides record: the copier's colour copy with the full-screen presets.
TextureCopier::Path RecordCopy(TextureCopier& copier, RenderContext& context, FrameBuffer* target, GpuTexture& source,
                               const ViewportRect* viewport)
{
    PredefinedStates* library = PredefinedStates::Instance();
    DrawState base;
    base.MutablePipelineState().blend = &library->blendStates[0].state;
    base.MutablePipelineState().raster = &library->rasterStates[0].state;
    base.MutablePipelineState().depthStencil = &library->depthStencilStates[6].state;
    const TextureCopier::Path path = copier.Draw(context, base, target, source, nullptr, viewport);
    base.Release();
    return path;
}

class CopyEffect final : public PostProcessEffect {
public:
    explicit CopyEffect(uint32_t priority)
        : PostProcessEffect(100, priority)
    {
        SetEnabled(true);
    }

    void Run(const PostProcessRunArgs& args) override
    {
        if (args.frame != nullptr && args.frame->copier != nullptr && args.source != nullptr)
            (void)RecordCopy(*args.frame->copier, *args.context, args.target, *args.source, &args.viewport);
    }
    bool CreatePrograms() override { return true; }
    void ReleaseResources() override {}
    [[nodiscard]] uint32_t Requirements() const override { return 0; }
};

// A deferred main context with its render thread, the bench thread's own context beside it, and
// what the copies draw with.
class RecordingScene {
public:
    RecordingScene()
    {
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        desc.deferred = true;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return;
        main = made.get();
        device.SetMainContext(std::move(made));
        desc.deferred = false;
        desc.offscreen = true;
        m_own = RenderContext::Create(desc, failure);
        if (!m_own)
            return;
        PredefinedStates::CreateInstance();
        m_programs = PrimitiveProgramSet::Create() != nullptr;
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        source = FrameBuffer::CreateShared();
        target = FrameBuffer::CreateShared();
        m_ready = m_programs && copier->Create() && source->Create2D(kSize, kSize, TextureFormatId::kRgba8, 0, 0, options)
                  && target->Create2D(kSize, kSize, TextureFormatId::kRgba8, 0, 0, options);
    }
    ~RecordingScene()
    {
        if (main != nullptr)
            main->FlushFrames();
        source = nullptr;
        target = nullptr;
        targets.Clear();
        copier.reset();
        quadVertices.Release();
        if (m_programs)
            PrimitiveProgramSet::Destroy();
        if (m_own)
            PredefinedStates::DestroyInstance();
        m_own.reset();
        RenderDevice::DestroySingleton();
    }

    [[nodiscard]] bool Ready() const { return m_ready; }

    // Times `record` alone, between opening a frame and closing it and letting the render
    // thread replay it.
    template <typename Record>
    void TimeRecording(benchmark::State& state, Record record)
    {
        for (auto _ : state) {
            state.PauseTiming();
            const bool open = main->BeginFrame();
            state.ResumeTiming();
            if (open)
                record();
            state.PauseTiming();
            if (open)
                main->EndFrame({});
            main->FlushFrames();
            state.ResumeTiming();
        }
    }

    RenderContext* main = nullptr;
    RenderTargetSet targets {"GlobalRTManager"};
    GpuBuffer quadVertices;
    std::unique_ptr<TextureCopier> copier = std::make_unique<TextureCopier>();
    SharedPtr<FrameBuffer> source;
    SharedPtr<FrameBuffer> target;

private:
    std::unique_ptr<RenderContext> m_own;
    bool m_programs = false;
    bool m_ready = false;
};

void RecordingOurs(benchmark::State& state)
{
    RecordingScene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no deferred context or copier");
        return;
    }
    {
        PostProcessChain chain(scene.targets, scene.quadVertices, scene.copier.get());
        for (int i = 0; i < kEffects; ++i)
            chain.AddEffect(MakeHeapShared<CopyEffect>(uint32_t(kEffects - i)));
        const ViewportRect viewport {0, 0, int32_t(kSize), int32_t(kSize), 0.0f, 1.0f};
        scene.TimeRecording(state, [&] {
            chain.Run(*scene.main, scene.target.Get(), scene.source->GetColourTextures()[0], nullptr, viewport);
        });
        scene.main->FlushFrames();
    }
}

void RecordingReference(benchmark::State& state)
{
    RecordingScene scene;
    if (!scene.Ready()) {
        state.SkipWithError("no deferred context or copier");
        return;
    }
    const ViewportRect viewport {0, 0, int32_t(kSize), int32_t(kSize), 0.0f, 1.0f};
    scene.TimeRecording(state, [&] {
        for (int i = 0; i < kEffects; ++i) {
            FrameBuffer& from = i % 2 == 0 ? *scene.source : *scene.target;
            FrameBuffer& to = i % 2 == 0 ? *scene.target : *scene.source;
            (void)RecordCopy(*scene.copier, *scene.main, &to, *from.GetColourTextures()[0], &viewport);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    // A fixed count: only microseconds of each iteration are timed, so the library would run
    // many thousands of frames (each waiting for the render thread) to fill its minimum time.
    constexpr int kFrames = 400;
    benchmark::RegisterBenchmark("ChainRecording/kiln", RecordingOurs)->Unit(benchmark::kMicrosecond)->Iterations(kFrames);
    benchmark::RegisterBenchmark("ChainRecording/reference", RecordingReference)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(kFrames);
    return hvn::bench::RunPairs(argc, argv);
}
