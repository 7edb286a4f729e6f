#pragma once

#include "settings/BenchmarkResults.h"
#include "settings/GraphicsPreset.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace hvn {

class GraphicsSettings;
class OptionEffectSet;
class OptionRenderer;

// One benchmark test of a hardware probe run. What it renders and how it scores is its own
// business; the probe relies on its id, a status that becomes finished, and a score that grows
// with the device's speed. Main thread only.
class BenchmarkTest {
public:
    virtual ~BenchmarkTest() = default;
    [[nodiscard]] virtual int32_t Id() const = 0;
    // Prepares against the probe's frame buffer; false cancels the run.
    [[nodiscard]] virtual bool Prepare() = 0;
    virtual void Render() = 0;
    // Accounts one rendered frame that took elapsedSeconds into the test's record.
    virtual void Account(BenchmarkResult& record, double elapsedSeconds) = 0;
};

// What the probe needs of the application and the render device. The application implements it
// over the device layer. Main thread only.
class HardwareProbeHost {
public:
    virtual ~HardwareProbeHost() = default;

    [[nodiscard]] virtual GraphicsSettings& Settings() = 0;
    [[nodiscard]] virtual OptionRenderer& Renderer() = 0;
    [[nodiscard]] virtual OptionEffectSet& Effects() = 0;

    // The benchmark tests of a run, in the order they join it.
    [[nodiscard]] virtual std::vector<std::unique_ptr<BenchmarkTest>> CreateTests() = 0;
    // The probe's square off-screen frame buffer: its GL objects are made, dropped and bound here.
    [[nodiscard]] virtual bool CreateFrameBuffer(int32_t size) = 0;
    virtual void DestroyFrameBuffer() = 0;
    virtual void BindFrameBuffer() = 0;

    [[nodiscard]] virtual int32_t SwapInterval() = 0;
    virtual void SetSwapInterval(int32_t interval) = 0;
    // The renderer's and the world camera's flags that a run turns off while it measures.
    virtual void SetMeasuringFlags(bool on) = 0;
    virtual void SetFrameRateCaps(int32_t foreground, int32_t background) = 0;
    // The flag that the settings script operations clear after changing options.
    virtual void ClearSettingsChangedFlag() = 0;
};

// Measures how fast the machine renders a fixed set of benchmark tests and turns the scores into
// recommended levels, applied to the graphics settings as a preset. Main thread only.
class HardwareProbe {
public:
    enum class State : int32_t { Running = 0, Idle = 1, Done = 2 };

    static constexpr int32_t kFrameBufferSize = 2048;

    explicit HardwareProbe(HardwareProbeHost& host);
    virtual ~HardwareProbe();
    HardwareProbe(const HardwareProbe&) = delete;
    HardwareProbe& operator=(const HardwareProbe&) = delete;

    // Starts a run unless one is under way; a test that fails to prepare cancels it.
    void Start();
    // The state and the completion percentage (100 when there are no tests).
    [[nodiscard]] State GetState() const { return m_state; }
    [[nodiscard]] int32_t ProgressPercent() const;
    // The loading screen's figure: the share of tests finished before the running one, in
    // percent (0 with no tests, and 0 before the first test has joined the run).
    [[nodiscard]] float AutoConfigProgress() const;
    // What the download screen shows of a run: the state as a number (0 while running), the
    // tests of the run and the tests still waiting their turn.
    [[nodiscard]] int32_t ResultValue() const { return static_cast<int32_t>(m_state); }
    [[nodiscard]] size_t SampleSlotCount() const { return m_tests.size(); }
    [[nodiscard]] size_t PendingSampleCount() const { return m_pending.size(); }
    // Runs the active tests once, unpaced (both frame-rate caps 0); adds the next pending test
    // when all have finished, or ends the run when none is left.
    void BenchmarkStep();
    // Applies the recommendations once the run is done, then returns to idle.
    virtual void ApplyResults();
    // Empties the run.
    void Reset();

    // Device events: while a run lasts, loss drops the frame buffer and restore rebuilds it.
    void OnDeviceLost();
    void OnDeviceRestored();

    // The recommendation of every preset field from the given results.
    [[nodiscard]] static GraphicsPreset Recommend(GraphicsSettings& settings, const BenchmarkResults& results);

    [[nodiscard]] const BenchmarkResults& Results() const { return m_results; }

private:
    HardwareProbeHost& m_host;
    State m_state = State::Idle;
    std::vector<std::unique_ptr<BenchmarkTest>> m_tests;
    BenchmarkResults m_results;
    std::vector<BenchmarkTest*> m_active;
    std::deque<BenchmarkTest*> m_pending;
    bool m_hasFrameBuffer = false;
    int32_t m_savedSwapInterval = 0;
};

}
