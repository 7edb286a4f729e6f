#include "app/AppHardwareProbe.h"

#include "app/AppGraphicsTargets.h"
#include "app/HardwareProbeDeviceHooks.h"
#include "app/KilnApp.h"
#include "gl/FrameBuffer.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "renderer/Renderer.h"
#include "renderer/benchmark/BenchmarkSceneRun.h"
#include "settings/GraphicsSettings.h"

namespace hvn {

namespace {

// A benchmark scene as one of the probe's tests: it counts its own frames and reports frames
// per second as its score, finished once the scene has run its duration.
class SceneTest final : public BenchmarkTest {
public:
    SceneTest(std::unique_ptr<BenchmarkSceneRun> scene, FrameBuffer* target, int32_t size)
        : m_scene(std::move(scene))
        , m_target(target)
        , m_size(size)
    {
    }
    int32_t Id() const override { return m_scene->Kind(); }
    bool Prepare() override { return m_target && m_scene->Prepare(m_target, m_size, m_size); }
    void Render() override { m_scene->Render(); }
    void Account(BenchmarkResult& record, double elapsedSeconds) override
    {
        record.status = m_scene->Account(elapsedSeconds);
        record.score = m_scene->FramesPerSecond();
    }

private:
    std::unique_ptr<BenchmarkSceneRun> m_scene;
    FrameBuffer* m_target;
    int32_t m_size;
};

} // namespace

AppHardwareProbe::AppHardwareProbe(KilnApp& app)
    : m_app(app)
    , m_probe(std::make_unique<HardwareProbe>(*this))
    , m_deviceHooks(std::make_unique<HardwareProbeDeviceHooks>(*m_probe))
{
}

AppHardwareProbe::~AppHardwareProbe()
{
    m_deviceHooks.reset();
    m_probe.reset();
    if (m_ownsPrimitivePrograms)
        PrimitiveProgramSet::Destroy();
}

GraphicsSettings& AppHardwareProbe::Settings()
{
    return *m_app.GetGraphicsSettings();
}

OptionRenderer& AppHardwareProbe::Renderer()
{
    return m_app.GetGraphicsTargets()->renderer;
}

OptionEffectSet& AppHardwareProbe::Effects()
{
    return m_app.GetGraphicsTargets()->effects;
}

std::vector<std::unique_ptr<BenchmarkTest>> AppHardwareProbe::CreateTests()
{
    std::vector<std::unique_ptr<BenchmarkTest>> tests;
    // The textured-mesh scene draws with one of the primitive programs.
    if (!PrimitiveProgramSet::Instance() && RenderDevice::Get()) {
        m_ownsPrimitivePrograms = PrimitiveProgramSet::Create() != nullptr;
    }
    for (int32_t kind : kTestOrder) {
        if (std::unique_ptr<BenchmarkSceneRun> scene = BenchmarkSceneRun::Create(kind))
            tests.push_back(std::make_unique<SceneTest>(std::move(scene), m_frameBuffer.Get(), m_frameBufferSize));
    }
    return tests;
}

bool AppHardwareProbe::CreateFrameBuffer(int32_t size)
{
    if (!RenderDevice::CurrentMainContext())
        return false;
    // The object outlives its GL objects: the tests of a run keep pointing at it across a device
    // loss, and a restore makes its GL objects again in the same object.
    if (!m_frameBuffer)
        m_frameBuffer = FrameBuffer::CreateShared();
    if (!m_frameBuffer
        || !m_frameBuffer->Create2D(uint32_t(size), uint32_t(size), TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {})) {
        m_frameBufferSize = 0;
        return false;
    }
    m_frameBufferSize = size;
    return true;
}

void AppHardwareProbe::DestroyFrameBuffer()
{
    if (m_frameBuffer)
        m_frameBuffer->DestroyGLObjects();
    m_frameBufferSize = 0;
}

void AppHardwareProbe::BindFrameBuffer()
{
    // Every scene's draw state names the probe's frame buffer as its target (handed to the
    // tests when they were made), so the window's own binding is left alone for the frame's
    // other draws.
}

int32_t AppHardwareProbe::SwapInterval()
{
    if (m_swapInterval < 0) {
        RenderContext* context = RenderDevice::CurrentMainContext();
        m_swapInterval = context ? context->InitialSwapInterval() : 0;
        m_swapIntervalBefore = m_swapInterval;
    }
    return m_swapInterval;
}

void AppHardwareProbe::SetSwapInterval(int32_t interval)
{
    m_swapInterval = interval;
    m_swapIntervalsSet.push_back(interval);
    if (RenderContext* context = RenderDevice::CurrentMainContext())
        context->SetSwapInterval(interval);
}

void AppHardwareProbe::SetMeasuringFlags(bool on)
{
    // The renderer's flag is its shader preload: off while the probe measures, on again when the
    // run ends. FIXME: the world camera's preload switch goes with it once the camera has one.
    if (::hvn::Renderer* renderer = m_app.SubsystemObjects().renderer.get())
        renderer->Programs().SetPreloadActive(on);
}

void AppHardwareProbe::SetFrameRateCaps(int32_t foreground, int32_t background)
{
    if (foreground == 0 && background == 0) {
        m_app.SetFrameCaps(0, 0);
        return;
    }
    m_app.SetFrameCaps(FrameCapFromOption(foreground), FrameCapFromOption(background));
}

void AppHardwareProbe::ClearSettingsChangedFlag()
{
    // The client-event reporter that sends the settings again does not exist in the client yet.
}

} // namespace hvn
