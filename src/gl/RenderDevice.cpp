#include "gl/RenderDevice.h"

#include "gl/DeviceListener.h"
#include "gl/RenderContext.h"
#include "core/Assertions.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace hvn {

namespace {

std::atomic<RenderDevice*> g_device {nullptr};
thread_local RenderContext* t_currentContext = nullptr;

// Generation stamped while no main context exists. Contexts start at 1, so nothing stamped
// without a main context ever matches a live context.
constexpr uint64_t kNoContextGeneration = 2;

void DestroyRenderDeviceSingleton()
{
    RenderDevice::DestroySingleton();
}

}

RenderDevice::RenderDevice()
{
    static std::atomic<uint64_t> lastSerial {0};
    m_serial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    for (LiveSet& set : m_live)
        set.order.reserve(512);
}

RenderDevice::~RenderDevice()
{
    // The contexts unregister themselves from this device, so they go while the sets still exist.
    DestroyContexts();
}

RenderDevice* RenderDevice::Get()
{
    return g_device.load(std::memory_order_acquire);
}

RenderContext* RenderDevice::CurrentMainContext()
{
    RenderDevice* device = Get();
    return device ? device->MainContext() : nullptr;
}

const DeviceCapabilities& RenderDevice::CurrentCaps()
{
    static const DeviceCapabilities none;
    RenderDevice* device = Get();
    return device ? device->Caps() : none;
}

RenderDevice& RenderDevice::CreateSingleton()
{
    static std::once_flag exitHandlerRegistered;
    std::call_once(exitHandlerRegistered, [] { std::atexit(DestroyRenderDeviceSingleton); });
    if (RenderDevice* device = Get())
        return *device;
    auto* device = new RenderDevice();
    g_device.store(device, std::memory_order_release);
    return *device;
}

void RenderDevice::DestroySingleton()
{
    RenderDevice* device = Get();
    if (!device)
        return;
    // The contexts are destroyed while the device is still reachable, so that their own
    // unregistration finds the device; only then does the pointer go.
    device->DestroyContexts();
    g_device.store(nullptr, std::memory_order_release);
    delete device;
}

void RenderDevice::SetMainContext(std::unique_ptr<RenderContext> context)
{
    std::unique_ptr<RenderContext> old = std::move(m_mainContext);
    m_mainContext = std::move(context);
    old.reset();
}

std::unique_ptr<RenderContext> RenderDevice::TakeMainContext()
{
    return std::move(m_mainContext);
}

RenderContext* RenderDevice::CurrentThreadContext()
{
    return t_currentContext;
}

RenderContext* RenderDevice::DrawContext()
{
    RenderContext* current = t_currentContext;
    const RenderDevice* device = Get();
    if (device == nullptr || current == nullptr)
        return current;
    RenderContext* main = device->MainContext();
    if (main != nullptr && current == device->SecondaryContext())
        return main;
    return current;
}

void RenderDevice::SetCurrentThreadContext(RenderContext* context)
{
    t_currentContext = context;
}

void RenderDevice::RegisterResource(GpuResource& resource)
{
    std::lock_guard lock(m_liveMutex);
    // A resource destroyed during a walk may leave its address to a new one registered in the
    // same walk: the old entry goes now, and the new one must not go with it when the walk ends.
    if (m_resetting && m_unregisteredDuringReset.erase(&resource) != 0) {
        for (LiveSet& stale : m_live) {
            if (stale.members.erase(&resource) != 0)
                stale.order.erase(std::remove(stale.order.begin(), stale.order.end(), &resource), stale.order.end());
        }
    }
    LiveSet& set = m_live[static_cast<size_t>(resource.Kind())];
    if (set.members.insert(&resource).second)
        set.order.push_back(&resource);
    resource.m_registered = true;
}

void RenderDevice::UnregisterResource(GpuResource& resource)
{
    std::lock_guard lock(m_liveMutex);
    if (m_resetting) {
        m_unregisteredDuringReset.insert(&resource);
        return;
    }
    for (LiveSet& set : m_live) {
        if (set.members.erase(&resource) == 0)
            continue;
        set.order.erase(std::remove(set.order.begin(), set.order.end(), &resource), set.order.end());
    }
    resource.m_registered = false;
}

std::vector<GpuResource*> RenderDevice::LiveResources(GpuResourceKind kind) const
{
    std::lock_guard lock(m_liveMutex);
    return m_live[static_cast<size_t>(kind)].order;
}

void RenderDevice::NotifyWindowResize(int32_t width, int32_t height)
{
    for (int32_t kind = 0; kind < kGpuResourceKindCount; ++kind) {
        for (GpuResource* resource : LiveResources(static_cast<GpuResourceKind>(kind)))
            resource->OnWindowResize(width, height);
    }
}

template <typename Visit>
void RenderDevice::WalkResources(bool reverseKinds, const Visit& visit)
{
    {
        std::lock_guard lock(m_liveMutex);
        m_resetting = true;
    }
    for (int32_t step = 0; step < kGpuResourceKindCount; ++step) {
        int32_t kind = reverseKinds ? kGpuResourceKindCount - 1 - step : step;
        // A copy, so that a resource may register others from its callback.
        for (GpuResource* resource : LiveResources(static_cast<GpuResourceKind>(kind))) {
            {
                std::lock_guard lock(m_liveMutex);
                // Gone since the copy was taken, or its address now belongs to another kind.
                if (m_unregisteredDuringReset.count(resource) != 0 ||
                    m_live[static_cast<size_t>(kind)].members.count(resource) == 0)
                    continue;
            }
            visit(*resource);
        }
    }
    std::unordered_set<GpuResource*> pending;
    {
        std::lock_guard lock(m_liveMutex);
        m_resetting = false;
        pending.swap(m_unregisteredDuringReset);
    }
    // The pending resources may be gone: only their addresses are used.
    std::lock_guard lock(m_liveMutex);
    for (GpuResource* resource : pending) {
        for (LiveSet& set : m_live) {
            if (set.members.erase(resource) == 0)
                continue;
            set.order.erase(std::remove(set.order.begin(), set.order.end(), resource), set.order.end());
        }
    }
}

void RenderDevice::WaitForFrameInFlight()
{
    // An empty task is enough: the wait for a task pauses the frame pipeline, and the pause meets
    // the render thread only between frames, after the one it is executing.
    if (RenderContext* main = m_mainContext.get(); main && main->IsDeferred() && !main->IsOwnerThread())
        (void)main->RunAndWait([](RenderContext&) {}, false);
}

void RenderDevice::ReleaseAllGLObjects()
{
    // The draws of the frame in flight read the buffers' GL names and the cached vertex arrays
    // when they run, and the release zeroes those names at once: a draw that read a zeroed name
    // points its attributes at no buffer and the driver reads vertices from address 0.
    WaitForFrameInFlight();
    WalkResources(false, [](GpuResource& resource) { resource.ReleaseGLObjects(); });
}

void RenderDevice::NotifyDeviceReset(int32_t phase)
{
    WalkResources(phase != 0, [phase](GpuResource& resource) { resource.OnDeviceReset(phase); });
}

void RenderDevice::AddListener(DeviceListener& listener)
{
    std::lock_guard lock(m_listenerMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), &listener) == m_listeners.end())
        m_listeners.push_back(&listener);
}

void RenderDevice::RemoveListener(DeviceListener& listener)
{
    std::lock_guard lock(m_listenerMutex);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), &listener);
    if (it == m_listeners.end())
        return;
    *it = m_listeners.back();
    m_listeners.pop_back();
}

void RenderDevice::NotifyListeners()
{
    for (DeviceListener* listener : CopyListeners()) {
        {
            std::lock_guard lock(m_listenerMutex);
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
                continue;
        }
        listener->OnFrame();
    }
}

DeviceListener::~DeviceListener()
{
    if (!m_registered)
        return;
    if (RenderDevice* device = RenderDevice::Get())
        device->RemoveListener(*this);
}

void DeviceListener::Register()
{
    RenderDevice* device = RenderDevice::Get();
    KILN_VERIFY(device);
    device->AddListener(*this);
    m_registered = true;
}

std::vector<DeviceListener*> RenderDevice::CopyListeners() const
{
    std::lock_guard lock(m_listenerMutex);
    return m_listeners;
}

void RenderDevice::SetSwapFailureHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_swapFailureMutex);
    m_swapFailureHandler = std::move(handler);
}

void RenderDevice::SetMainThreadTaskRunner(std::function<void()> runner)
{
    std::lock_guard lock(m_swapFailureMutex);
    m_mainThreadTaskRunner = std::move(runner);
}

void RenderDevice::RunMainThreadTasks()
{
    std::function<void()> runner;
    {
        std::lock_guard lock(m_swapFailureMutex);
        runner = m_mainThreadTaskRunner;
    }
    if (runner)
        runner();
}

void RenderDevice::ReportSwapFailure()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_swapFailureMutex);
        handler = m_swapFailureHandler;
    }
    if (handler)
        handler();
}

RenderDevice* StampContextGeneration(uint64_t& stamp)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    stamp = main ? main->Generation() : kNoContextGeneration;
    return device;
}

uint64_t CurrentContextLosses()
{
    RenderDevice* device = RenderDevice::Get();
    return device ? device->ContextLosses() : 0;
}

GpuResource::~GpuResource()
{
    if (!m_registered)
        return;
    if (RenderDevice* device = RenderDevice::Get())
        device->UnregisterResource(*this);
}

}
