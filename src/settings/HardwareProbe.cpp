/*
 * Runs benchmark tests frame by frame and turns their results into graphics settings. Start
 * prepares the tests and queues them, and each BenchmarkStep call renders the active ones and lets
 * the next join once the results so far are finished. When none is left the state becomes Done,
 * and ApplyResults then sets the recommended options and empties the run. The host must outlive
 * the probe, because the destructor still uses it to drop the frame buffer.
 */
#include "settings/HardwareProbe.h"

#include "core/Clock.h"
#include "settings/GraphicsSettings.h"


namespace hvn {

HardwareProbe::HardwareProbe(HardwareProbeHost& host)
    : m_host(host)
{
    // Only saves early reallocations; more than 16 tests still fit.
    m_active.reserve(16);
}

HardwareProbe::~HardwareProbe()
{
    Reset();
}

void HardwareProbe::Start()
{
    if (m_state == State::Running)
        return;
    // Created before the tests because they prepare against it. Without it no test is prepared and
    // the run is cancelled below.
    m_hasFrameBuffer = m_host.CreateFrameBuffer(kFrameBufferSize);
    m_tests = m_host.CreateTests();
    bool prepared = m_hasFrameBuffer;
    for (auto& test : m_tests) {
        if (!prepared)
            break;
        prepared = test->Prepare();
    }
    // Cancelling comes before the swap interval and the flags are touched, so there is nothing to
    // restore here.
    if (!prepared || m_tests.empty()) {
        Reset();
        return;
    }
    // The queues hold plain pointers; m_tests owns the tests and must keep them for the whole run.
    for (auto& test : m_tests)
        m_pending.push_back(test.get());
    m_active.push_back(m_pending.front());
    m_pending.pop_front();
    m_state = State::Running;

    // Read before it is set to 0, so that the end of the run can put it back.
    m_savedSwapInterval = m_host.SwapInterval();
    m_host.SetSwapInterval(0);
    m_host.SetMeasuringFlags(false);
}

int32_t HardwareProbe::ProgressPercent() const
{
    if (m_tests.empty())
        return 100;
    // Counts the running test as done: with 4 tests and 3 pending it gives 25, and 100 while the
    // last one still runs.
    auto total = static_cast<int32_t>(m_tests.size());
    auto left = static_cast<int32_t>(m_pending.size());
    return (total - left) * 100 / total;
}

float HardwareProbe::AutoConfigProgress() const
{
    size_t total = m_tests.size();
    size_t pending = m_pending.size();
    // Before the first test joins every one is pending; the finished count would be -1.
    if (total == 0 || pending >= total)
        return 0.0f;
    // The extra 1 leaves out the running test: with 4 tests and 1 pending, 2 are finished, which
    // gives 50. The figure stays at 75 once the last of the 4 has joined.
    auto finished = static_cast<float>(total - pending - 1);
    return finished / static_cast<float>(total) * 100.0f;
}

void HardwareProbe::BenchmarkStep()
{
    if (m_state != State::Running)
        return;
    // The tests measure the machine, not the frame pacing.
    m_host.SetFrameRateCaps(0, 0);
    m_host.BindFrameBuffer();
    // Tests that have finished stay active, so they go on rendering and accounting beside those
    // that join later.
    for (BenchmarkTest* test : m_active) {
        uint64_t t0 = MonotonicMilliseconds();
        test->Render();
        uint64_t t1 = MonotonicMilliseconds();
        // Whole milliseconds to seconds: 16 ms becomes 0.016. A frame that starts and ends within
        // the same millisecond is accounted as 0.
        double elapsed = static_cast<double>(t1 - t0) * 0.001;
        test->Account(m_results.FindOrInsert(test->Id()), elapsed);
    }
    if (!m_results.AllFinished())
        return;
    if (!m_pending.empty()) {
        // The new test is first rendered on the next call.
        m_active.push_back(m_pending.front());
        m_pending.pop_front();
        return;
    }
    m_state = State::Done;
    GraphicsSettings& settings = m_host.Settings();
    // The caps come back from the player's options, while the swap interval comes back from the
    // value saved in Start.
    m_host.SetFrameRateCaps(settings.MaxForegroundFps().GetValue(), settings.MaxBackgroundFps().GetValue());
    m_host.SetSwapInterval(m_savedSwapInterval);
    m_host.SetMeasuringFlags(true);
    m_host.ClearSettingsChangedFlag();
}

GraphicsPreset HardwareProbe::Recommend(GraphicsSettings& settings, const BenchmarkResults& results)
{
    GraphicsPreset preset;
    preset[GraphicsPreset::AntialiasingMode] = settings.AntialiasingMode().GetRecommended(results);
    preset[GraphicsPreset::AntialiasingQuality] = settings.AntialiasingQuality().GetRecommended(results);
    preset[GraphicsPreset::Bloom] = settings.Bloom().GetRecommended(results);
    // Judged on the draw distance in effect before the preset changes it.
    preset[GraphicsPreset::DOF] = settings.DOF().GetRecommended(results);
    preset[GraphicsPreset::DrawDistance] = settings.DrawDistance().GetRecommended(results);
    preset[GraphicsPreset::LightingQuality] = settings.LightingQuality().GetRecommended(results);
    preset[GraphicsPreset::Shadows] = settings.Shadows().GetRecommended(results);
    preset[GraphicsPreset::ShadowQuality] = settings.ShadowQuality().GetRecommended(results);
    preset[GraphicsPreset::Texturing] = settings.Texturing().GetRecommended(results);
    preset[GraphicsPreset::Reflections] = settings.Reflections().GetRecommended(results);
    preset[GraphicsPreset::AmbientOcclusion] = settings.AmbientOcclusion().GetRecommended(results);
    preset[GraphicsPreset::AnisotropicFiltering] = settings.AnisotropicFiltering().GetRecommended(results);
    preset[GraphicsPreset::VolumetricLighting] = settings.VolumetricLighting().GetRecommended(results);
    // Fixed rather than measured.
    preset[GraphicsPreset::GroundDecor] = 1;
    preset[GraphicsPreset::SmoothClipFade] = settings.SmoothClipFade().GetRecommended(results);
    preset[GraphicsPreset::CanopyCutout] = settings.CanopyCutout().GetRecommended(results);
    preset[GraphicsPreset::EntityHighlights] = settings.EntityHighlights().GetRecommended(results);
    return preset;
}

void HardwareProbe::ApplyResults()
{
    if (m_state != State::Done)
        return;
    GraphicsSettings& settings = m_host.Settings();
    OptionRenderer& renderer = m_host.Renderer();
    OptionEffectSet& effects = m_host.Effects();

    // Computed before any option is set, so that the recommendations see the settings in effect
    // during the run.
    GraphicsPreset preset = Recommend(settings, m_results);
    settings.MaxForegroundFps().Set(70, renderer, effects);
    settings.MaxBackgroundFps().Set(15, renderer, effects);
    settings.VSync().Set(0, renderer, effects);
    // 0 lies outside the setup levels 1..5, so no automatic level is selected.
    settings.AutoSetup().Set(0, renderer, effects);
    settings.ApplyPreset(preset, renderer, effects);

    // Reads the value back from the option, so it must run after ApplyPreset and uses what the
    // option really holds, not the preset's number.
    auto settle = [](auto& option) { option.SetMaxLower(option.GetValue()); };
    settle(settings.AntialiasingMode());
    settle(settings.AntialiasingQuality());
    settle(settings.Bloom());
    settle(settings.DrawDistance());
    settle(settings.LightingQuality());
    settle(settings.Shadows());
    settle(settings.ShadowQuality());
    settle(settings.Texturing());
    settle(settings.Reflections());
    settle(settings.AmbientOcclusion());
    settle(settings.AnisotropicFiltering());
    settle(settings.VolumetricLighting());
    settle(settings.GroundBlending());
    settle(settings.MaxForegroundFps());
    settle(settings.MaxBackgroundFps());
    settle(settings.SmoothClipFade());
    settle(settings.CanopyCutout());
    settle(settings.EntityHighlights());

    // Reset leaves the state alone, so it is set here; a second call then returns at once.
    m_state = State::Idle;
    Reset();
}

void HardwareProbe::Reset()
{
    // The plain pointers go before the tests they point to.
    m_active.clear();
    m_pending = {};
    m_tests.clear();
    // The flag allows one destroy for each frame buffer made, so Reset can be called again on an
    // empty run.
    if (m_hasFrameBuffer) {
        m_host.DestroyFrameBuffer();
        m_hasFrameBuffer = false;
    }
    m_results.Clear();
}

void HardwareProbe::OnDeviceLost()
{
    if (m_state != State::Running || !m_hasFrameBuffer)
        return;
    m_host.DestroyFrameBuffer();
    // Keeps a later Reset from destroying the buffer twice. The tests and their results stay, so
    // the run can go on after the restore.
    m_hasFrameBuffer = false;
}

void HardwareProbe::OnDeviceRestored()
{
    if (m_state != State::Running)
        return;
    m_hasFrameBuffer = m_host.CreateFrameBuffer(kFrameBufferSize);
}

}
