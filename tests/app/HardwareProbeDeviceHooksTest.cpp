// The render device's notices reaching the hardware probe: the frame notice applies a finished
// run (and nothing else), a release or loss during a run drops the probe's frame buffer and a
// restore makes it again, and the hooks leave the device's lists when they go.
#include "app/HardwareProbeDeviceHooks.h"

#include "gl/DeviceListener.h"
#include "gl/RenderDevice.h"
#include "settings/HardwareProbe.h"

#include "settings/GraphicsTestSupport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// A benchmark test that finishes the first time it is accounted for: Account ignores the measured
// time and writes a finished status with a fixed score. A run therefore reaches its end without
// real drawing or timing, and its result is the same on every machine.
class FinishingTest final : public BenchmarkTest {
public:
    explicit FinishingTest(int32_t id) : m_id(id) {}
    int32_t Id() const override { return m_id; }
    bool Prepare() override { return true; }
    void Render() override {}
    void Account(BenchmarkResult& record, double) override
    {
        record.status = BenchmarkResult::kFinished;
        record.score = 5000;
    }

private:
    int32_t m_id;
};

// The fixture is itself the probe's host, so the probe works on the settings, renderer and effects
// that GraphicsFixture supplies. The host's frame buffer calls create nothing and only write to
// the trace, which lets a test check their order.
class HardwareProbeDeviceHooksTest : public test::GraphicsFixture, public HardwareProbeHost {
protected:
    void SetUp() override
    {
        test::GraphicsFixture::SetUp();
        device = &RenderDevice::CreateSingleton();
        Build();
    }
    void TearDown() override
    {
        // The hooks go first because they were built on a reference to the probe and are
        // registered with the device; the probe and the device must still exist while they leave.
        hooks.reset();
        probe.reset();
        RenderDevice::DestroySingleton();
        test::GraphicsFixture::TearDown();
    }

    GraphicsSettings& Settings() override { return *settings; }
    OptionRenderer& Renderer() override { return renderer; }
    OptionEffectSet& Effects() override { return effects; }
    std::vector<std::unique_ptr<BenchmarkTest>> CreateTests() override
    {
        std::vector<std::unique_ptr<BenchmarkTest>> tests;
        for (int32_t id : {256, 260, 259, 258, 261})
            tests.push_back(std::make_unique<FinishingTest>(id));
        return tests;
    }
    // Creation always succeeds here, and the size goes into the trace so that a test can tell
    // which buffer was asked for.
    bool CreateFrameBuffer(int32_t size) override
    {
        trace.push_back("create " + std::to_string(size));
        return true;
    }
    void DestroyFrameBuffer() override { trace.push_back("destroy"); }
    void BindFrameBuffer() override {}
    int32_t SwapInterval() override { return 1; }
    void SetSwapInterval(int32_t) override {}
    void SetMeasuringFlags(bool) override {}
    // The caps the tests check are read back from the settings, so this host call has nothing to
    // record.
    void SetFrameRateCaps(int32_t, int32_t) override {}
    void ClearSettingsChangedFlag() override {}

    // Called by each test after SetUp has made the device, since hooks made without a device
    // register nowhere.
    void MakeProbe()
    {
        probe = std::make_unique<HardwareProbe>(*this);
        hooks = std::make_unique<HardwareProbeDeviceHooks>(*probe);
    }
    // The hooks have two registrations, as a listener and as a GPU resource. This checks the
    // first, and Live checks the second.
    bool Listed() const
    {
        std::vector<DeviceListener*> listeners = device->CopyListeners();
        return std::find(listeners.begin(), listeners.end(), hooks.get()) != listeners.end();
    }
    bool Live() const
    {
        std::vector<GpuResource*> live = device->LiveResources(GpuResourceKind::Device);
        return std::find(live.begin(), live.end(), hooks.get()) != live.end();
    }

    RenderDevice* device = nullptr;
    std::unique_ptr<HardwareProbe> probe;
    std::unique_ptr<HardwareProbeDeviceHooks> hooks;
    std::vector<std::string> trace;
};

TEST_F(HardwareProbeDeviceHooksTest, TheFrameNoticeAppliesOnlyAFinishedRun)
{
    MakeProbe();
    ASSERT_TRUE(Listed());
    ASSERT_TRUE(Live());
    GraphicsSettings& s = *settings;
    // These starting values all differ from what a finished run applies (1 becomes 0, 120 becomes
    // 70, 30 becomes 15), so an early or missing application shows up.
    s.AutoSetup().SetValue(1, renderer, effects);
    s.MaxForegroundFps().SetValue(120, renderer, effects);
    s.MaxBackgroundFps().SetValue(30, renderer, effects);
    const int32_t foreground = s.MaxForegroundFps().GetValue();
    ASSERT_EQ(foreground, 120);

    // Idle, then running: the notice changes nothing.
    device->NotifyListeners();
    EXPECT_EQ(probe->GetState(), HardwareProbe::State::Idle);
    probe->Start();
    ASSERT_EQ(probe->GetState(), HardwareProbe::State::Running);
    device->NotifyListeners();
    EXPECT_EQ(probe->GetState(), HardwareProbe::State::Running);
    EXPECT_EQ(s.AutoSetup().GetValue(), 1);
    EXPECT_EQ(s.MaxForegroundFps().GetValue(), foreground);

    // The bound of ten steps keeps a run that never finishes from hanging the test; the assertion
    // after the loop then reports it.
    for (int step = 0; step < 10 && probe->GetState() == HardwareProbe::State::Running; ++step)
        probe->BenchmarkStep();
    ASSERT_EQ(probe->GetState(), HardwareProbe::State::Done);
    // The steps only bring the run to Done. It is this notice that writes the settings and returns
    // the probe to Idle.
    device->NotifyListeners();
    EXPECT_EQ(probe->GetState(), HardwareProbe::State::Idle);
    EXPECT_EQ(s.AutoSetup().GetValue(), 0);
    EXPECT_EQ(s.MaxForegroundFps().GetValue(), 70);
    EXPECT_EQ(s.MaxBackgroundFps().GetValue(), 15);
    // Every sum is far above the top thresholds.
    EXPECT_EQ(s.DrawDistance().GetValue(), 3);
    EXPECT_EQ(probe->SampleSlotCount(), 0u) << "the applied run is reset";
}

TEST_F(HardwareProbeDeviceHooksTest, DeviceLossDuringARunDropsTheFrameBufferAndARestoreMakesItAgain)
{
    MakeProbe();
    // Outside a run the device's walks leave the probe alone.
    device->ReleaseAllGLObjects();
    device->NotifyDeviceReset(0);
    device->NotifyDeviceReset(1);
    EXPECT_TRUE(trace.empty());

    probe->Start();
    ASSERT_EQ(trace, (std::vector<std::string> {"create 2048"}));
    // Argument 0 announces the loss and adds "destroy"; argument 1 announces the restore and adds
    // the second "create 2048". The release that follows adds the last "destroy".
    device->NotifyDeviceReset(0);
    device->NotifyDeviceReset(1);
    device->ReleaseAllGLObjects();
    EXPECT_EQ(trace, (std::vector<std::string> {"create 2048", "destroy", "create 2048", "destroy"}));
    // The run goes on after the loss.
    EXPECT_EQ(probe->GetState(), HardwareProbe::State::Running);
}

TEST_F(HardwareProbeDeviceHooksTest, HooksLeaveTheDeviceWhenTheyGo)
{
    MakeProbe();
    // The address is taken before the reset, as hooks.get() is null afterwards and could not be
    // used to look for the old entry.
    HardwareProbeDeviceHooks* gone = hooks.get();
    hooks.reset();
    std::vector<DeviceListener*> listeners = device->CopyListeners();
    EXPECT_EQ(std::find(listeners.begin(), listeners.end(), gone), listeners.end());
    std::vector<GpuResource*> live = device->LiveResources(GpuResourceKind::Device);
    EXPECT_EQ(std::find(live.begin(), live.end(), gone), live.end());
    // A notice after the hooks went reaches nobody.
    probe->Start();
    device->NotifyListeners();
    EXPECT_EQ(probe->GetState(), HardwareProbe::State::Running);

    // Without a device the hooks register nowhere and go quietly.
    RenderDevice::DestroySingleton();
    device = nullptr;
    auto alone = std::make_unique<HardwareProbeDeviceHooks>(*probe);
    // The base is named in each call to choose which of the two registrations is asked.
    EXPECT_FALSE(alone->DeviceListener::IsRegistered());
    EXPECT_FALSE(alone->GpuResource::IsRegistered());
    alone.reset();
    // Makes a device again so that TearDown finds one to destroy, as after the other tests.
    device = &RenderDevice::CreateSingleton();
}

} // namespace
} // namespace hvn
