/*
 * Checks how the render device keeps its live resources and its frame listeners. The fixture
 * creates the device singleton before a test and destroys it afterwards. Probes derived from the
 * resource and listener base classes append to a string log or count their calls, so a test can
 * compare the exact order in which the device reached them, also when a hook destroys or registers
 * objects in the middle of a walk. Tests that destroy the singleton themselves create it again,
 * which keeps the fixture's pointer valid. A table at the end checks swap intervals without a
 * device.
 */
#include "gl/RenderDevice.h"

#include "gl/DeviceListener.h"
#include "gl/SwapInterval.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

class DeviceProbe final : public GpuResource {
public:
    DeviceProbe(GpuResourceKind kind, std::string name, std::vector<std::string>& log)
        : GpuResource(kind)
        , m_name(std::move(name))
        , m_log(log)
    {
    }

    void OnWindowResize(int32_t width, int32_t height) override
    {
        m_log.push_back(m_name + ":" + std::to_string(width) + "x" + std::to_string(height));
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

class RenderDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { device = &RenderDevice::CreateSingleton(); }
    void TearDown() override { RenderDevice::DestroySingleton(); }

    RenderDevice* device = nullptr;
    // Probes hold a reference to this log. It belongs to the fixture, so it outlives the probes
    // that are locals of a test body.
    std::vector<std::string> log;
};

TEST_F(RenderDeviceTest, ResizeReachesKindsInOrderThenRegistrationOrder)
{
    DeviceProbe late(GpuResourceKind::Late, "late", log);
    DeviceProbe deviceA(GpuResourceKind::Device, "deviceA", log);
    DeviceProbe renderer(GpuResourceKind::Renderer, "renderer", log);
    DeviceProbe early(GpuResourceKind::Early, "early", log);
    DeviceProbe deviceB(GpuResourceKind::Device, "deviceB", log);
    // Registered as late, deviceA, renderer, early, deviceB, yet expected as early, deviceA,
    // deviceB, renderer, late. Only grouping by kind gives that result, with registration order
    // deciding between the two of kind Device.
    for (GpuResource* resource : std::vector<GpuResource*> {&late, &deviceA, &renderer, &early, &deviceB})
        device->RegisterResource(*resource);
    // Registering twice keeps one entry.
    device->RegisterResource(deviceA);

    device->NotifyWindowResize(640, 480);
    EXPECT_EQ(log, (std::vector<std::string> {"early:640x480", "deviceA:640x480", "deviceB:640x480",
                                              "renderer:640x480", "late:640x480"}));
}

TEST_F(RenderDeviceTest, DestroyedResourcesLeaveTheLiveSets)
{
    DeviceProbe keeper(GpuResourceKind::Device, "keeper", log);
    device->RegisterResource(keeper);
    {
        // Nothing unregisters this probe by hand: its destruction at the closing brace has to take
        // it out of the live set, which drops from 2 entries to 1.
        DeviceProbe gone(GpuResourceKind::Device, "gone", log);
        device->RegisterResource(gone);
        EXPECT_TRUE(gone.IsRegistered());
        EXPECT_EQ(device->LiveResources(GpuResourceKind::Device).size(), 2u);
    }
    EXPECT_EQ(device->LiveResources(GpuResourceKind::Device), std::vector<GpuResource*> {&keeper});
    device->NotifyWindowResize(1, 2);
    EXPECT_EQ(log, std::vector<std::string> {"keeper:1x2"});
}

TEST_F(RenderDeviceTest, UnregisteringDuringAResetOnlyNotesTheObject)
{
    DeviceProbe probe(GpuResourceKind::Late, "probe", log);
    device->RegisterResource(probe);
    device->SetResetting(true);
    // While the resetting flag is set the entry stays in the set, so the size is still 1. The same
    // call after the flag is cleared removes it.
    device->UnregisterResource(probe);
    EXPECT_EQ(device->LiveResources(GpuResourceKind::Late).size(), 1u);
    device->SetResetting(false);
    device->UnregisterResource(probe);
    EXPECT_TRUE(device->LiveResources(GpuResourceKind::Late).empty());
    EXPECT_FALSE(probe.IsRegistered());
}

TEST_F(RenderDeviceTest, ResourcesOutlivingTheDeviceDoNotTouchIt)
{
    auto probe = std::make_unique<DeviceProbe>(GpuResourceKind::Device, "probe", log);
    device->RegisterResource(*probe);
    // The device goes while the probe is still registered, so the probe's own destruction below
    // finds no device. The device made afterwards must start with an empty set.
    RenderDevice::DestroySingleton();
    EXPECT_EQ(RenderDevice::Get(), nullptr);
    probe.reset();
    device = &RenderDevice::CreateSingleton();
    EXPECT_TRUE(device->LiveResources(GpuResourceKind::Device).empty());
}

// Logs the device walks it hears of and may act on the device from inside them.
class WalkProbe final : public GpuResource {
public:
    WalkProbe(GpuResourceKind kind, std::string name, std::vector<std::string>& log)
        : GpuResource(kind)
        , m_name(std::move(name))
        , m_log(log)
    {
        // Registers itself, so a device must exist before a probe is constructed. This comes in
        // the constructor body, after the members that the hooks use are initialised.
        RenderDevice::Get()->RegisterResource(*this);
    }

    void ReleaseGLObjects() override
    {
        // Logged before the action runs, so this line precedes whatever the action causes to be
        // logged.
        m_log.push_back(m_name + ":release");
        if (action)
            action();
    }
    void OnDeviceReset(int32_t phase) override
    {
        m_log.push_back(m_name + ":" + std::to_string(phase));
        if (action)
            action();
    }

    // Run at the end of both hooks when set. Tests clear it before a later walk, as it would
    // otherwise run again.
    std::function<void()> action;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

TEST_F(RenderDeviceTest, WalksFollowKindOrderAndAResourceDestroyedInAWalkIsNotCalledLater)
{
    auto late = std::make_unique<WalkProbe>(GpuResourceKind::Late, "late", log);
    WalkProbe deviceA(GpuResourceKind::Device, "deviceA", log);
    auto deviceB = std::make_unique<WalkProbe>(GpuResourceKind::Device, "deviceB", log);
    WalkProbe early(GpuResourceKind::Early, "early", log);

    // Phase 1 visits the kinds backwards (late, device, early), but deviceA still comes before
    // deviceB: only the order of kinds turns round, not the order within one kind.
    device->NotifyDeviceReset(1);
    EXPECT_EQ(log, (std::vector<std::string> {"late:1", "deviceA:1", "deviceB:1", "early:1"}));
    log.clear();

    // deviceA destroys deviceB (not reached yet) and registers a resource of a kind whose turn
    // is still to come, which the walk then reaches.
    std::unique_ptr<WalkProbe> added;
    // Phase 0 goes early, device, late. When deviceA acts, deviceB is next in the same kind and
    // must be skipped, while the new probe lands behind "late" in a kind not yet visited and so
    // logs last.
    deviceA.action = [&] {
        deviceB.reset();
        added = std::make_unique<WalkProbe>(GpuResourceKind::Late, "added", log);
    };
    device->NotifyDeviceReset(0);
    EXPECT_EQ(log, (std::vector<std::string> {"early:0", "deviceA:0", "late:0", "added:0"}));
    EXPECT_EQ(device->LiveResources(GpuResourceKind::Device), std::vector<GpuResource*> {&deviceA});
    // Left in place, the action would run again in the release walk below and replace the added
    // probe with a new one.
    deviceA.action = nullptr;
    log.clear();

    // Destroyed outside a walk this time. The release walk then uses the forward order of kinds,
    // as phase 0 does, without a line for "late".
    late.reset();
    device->ReleaseAllGLObjects();
    EXPECT_EQ(log, (std::vector<std::string> {"early:release", "deviceA:release", "added:release"}));
}

// Allocators hand a freed address out again at once; a resource registered there during the
// walk that destroyed the old one must stay registered, and the old entry must go.
TEST_F(RenderDeviceTest, AResourceRegisteredAtAnAddressFreedInTheSameWalkStays)
{
    // Raw storage makes the address reuse certain instead of leaving it to the heap.
    alignas(WalkProbe) unsigned char storage[sizeof(WalkProbe)];
    auto* old = new (storage) WalkProbe(GpuResourceKind::Device, "old", log);
    WalkProbe trigger(GpuResourceKind::Early, "trigger", log);
    WalkProbe* reused = nullptr;
    trigger.action = [&] {
        // The trigger is of kind Early, so this runs before the turn of kind Device. The same
        // address then stands for a dead Device entry and a live Late one; dropping entries by
        // address alone would lose the new one too.
        old->~WalkProbe();
        reused = new (storage) WalkProbe(GpuResourceKind::Late, "reused", log);
    };
    device->NotifyDeviceReset(0);
    trigger.action = nullptr;
    EXPECT_EQ(log, (std::vector<std::string> {"trigger:0", "reused:0"}));
    EXPECT_TRUE(device->LiveResources(GpuResourceKind::Device).empty());
    EXPECT_EQ(device->LiveResources(GpuResourceKind::Late), std::vector<GpuResource*> {reused});
    // Nothing owns an object built in raw storage, so its destructor is called by hand before the
    // storage goes out of scope.
    reused->~WalkProbe();
}

TEST_F(RenderDeviceTest, ListenersAreCopiedUnderTheirLock)
{
    DeviceListener first;
    DeviceListener second;
    device->AddListener(first);
    device->AddListener(second);
    device->RemoveListener(first);
    EXPECT_EQ(device->CopyListeners(), std::vector<DeviceListener*> {&second});
}

// Calls a callable from OnFrame and counts its calls.
class ActingListener final : public DeviceListener {
public:
    void OnFrame() override
    {
        ++calls;
        if (action)
            action();
    }
    int calls = 0;
    std::function<void()> action;
};

TEST_F(RenderDeviceTest, RegisteringTwiceLeavesOneEntryAndDestructionTakesItOff)
{
    std::vector<DeviceListener*> expected;
    {
        ActingListener listener;
        listener.Register();
        listener.Register();
        // Three registrations by two routes, Register and AddListener, still leave one entry.
        device->AddListener(listener);
        EXPECT_TRUE(listener.IsRegistered());
        EXPECT_EQ(device->CopyListeners(), std::vector<DeviceListener*> {&listener});
    }
    EXPECT_TRUE(device->CopyListeners().empty());

    // Destroyed after the device: nothing to take it off from, and no crash.
    auto late = std::make_unique<ActingListener>();
    late->Register();
    RenderDevice::DestroySingleton();
    late.reset();
    device = &RenderDevice::CreateSingleton();
}

TEST_F(RenderDeviceTest, RemovingFromTheMiddleMovesTheLastListenerIntoItsPlace)
{
    ActingListener a, b, c, d;
    for (ActingListener* listener : {&a, &b, &c, &d})
        listener->Register();
    // Removing b from {a, b, c, d} puts the last entry d in its place and gives {a, d, c}. Call
    // order is therefore not kept across removals.
    device->RemoveListener(b);
    EXPECT_EQ(device->CopyListeners(), (std::vector<DeviceListener*> {&a, &d, &c}));
    device->RemoveListener(c);
    // The second removal finds no entry and must leave the others alone.
    device->RemoveListener(c);
    EXPECT_EQ(device->CopyListeners(), (std::vector<DeviceListener*> {&a, &d}));
}

TEST_F(RenderDeviceTest, AListenerRemovedDuringANotificationIsNotCalledAfterwards)
{
    ActingListener first, second, added;
    first.Register();
    second.Register();
    // The first listener is called before the second, so the removal happens while the second is
    // still due in the same walk.
    first.action = [&] {
        device->RemoveListener(second);
        device->AddListener(added);
    };
    device->NotifyListeners();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    // A listener added during the walk is called from the next frame on.
    EXPECT_EQ(added.calls, 0);
    // Without clearing it, the action would add and remove the same listeners again on the next
    // frame.
    first.action = {};
    device->NotifyListeners();
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(added.calls, 1);
    device->RemoveListener(added);
}

TEST_F(RenderDeviceTest, StampsCarryGenerationTwoWithoutAMainContext)
{
    uint64_t stamp = 0;
    EXPECT_EQ(StampContextGeneration(stamp), device);
    EXPECT_EQ(stamp, 2u);
    RenderDevice::DestroySingleton();
    // Zeroed again so that the 2 checked below can only come from the second call, the one made
    // without a device.
    stamp = 0;
    EXPECT_EQ(StampContextGeneration(stamp), nullptr);
    EXPECT_EQ(stamp, 2u);
    device = &RenderDevice::CreateSingleton();
}

TEST(SwapInterval, ModesMapToIntervals)
{
    struct Case {
        // Mode -1 gives -1 when adaptive is set and 1 otherwise. Modes 0 to 2 map to themselves, 3
        // maps to 4, and values outside -1 to 3, such as 4, 7 or -2, give 0.
        int32_t mode;
        bool adaptive;
        int32_t interval;
    } cases[] = {
        {-1, false, 1}, {-1, true, -1}, {0, false, 0}, {1, false, 1},
        {2, false, 2},  {3, false, 4},  {4, false, 0}, {7, false, 0}, {-2, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SwapIntervalForMode(c.mode, c.adaptive), c.interval) << c.mode;
}

}
}
