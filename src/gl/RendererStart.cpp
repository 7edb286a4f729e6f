/*
 * Starts and shuts down the renderer's contexts and the objects shared across the device.
 * StartRenderContexts makes a direct main context first, because the choice to defer depends on
 * capabilities read from the device after that; a deferred context may then replace it. Shutdown
 * releases resources while the main context still exists, then deletes the device-wide objects,
 * and destroys the device last.
 */
#include "gl/RendererStart.h"

#include "gl/DeviceCapabilities.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgramRegistry.h"
#include "gl/ThreadPoolContexts.h"
#include "gl/VertexArrayCache.h"
#include "gl/VertexLayoutRegistry.h"

namespace hvn {

bool ShouldDeferMainContext(const DeviceCapabilities& caps, bool requested)
{
    return requested && caps.syncObjects && caps.threadedContexts[0] && caps.threadedContexts[1] &&
           caps.threadedContexts[3] && caps.vendor != GpuVendor::Intel;
}

void CreateDeviceWideObjects()
{
    if (!PredefinedStates::Instance())
        (void)PredefinedStates::CreateInstance();
    // The two stage caches exist for the whole process: programs compiled before the renderer
    // start (tools, tests) use them too.
    (void)ShaderProgramRegistry::Create();
    (void)VertexLayoutRegistry::CreateInstance();
    (void)VertexArrayCache::Create();
}

void DestroyDeviceWideObjects()
{
    // CreateDeviceWideObjects does not make the built-in program set, yet it is destroyed here
    // too, ahead of the caches and registries.
    PrimitiveProgramSet::Destroy();
    VertexArrayCache::Destroy();
    VertexLayoutRegistry::DestroyInstance();
    ShaderProgramRegistry::Destroy();
    PredefinedStates::DestroyInstance();
}

bool StartRenderContexts(RenderDevice& device, const RenderContextDesc& requested, ThreadPool* pool,
                         RenderContextsStarted& started, std::string& failure)
{
    started = {};
    RenderContextDesc probe = requested;
    probe.deferred = false;

    std::unique_ptr<RenderContext> main = RenderContext::Create(probe, failure);
    if (!main)
        return false;
    device.SetMainContext(std::move(main));

    const DeviceCapabilities& caps = device.Caps();
    if (ShouldDeferMainContext(caps, requested.deferred)) {
        // The GL objects made on the probing context are released while it still exists, and it is
        // dropped before its replacement is created.
        device.ReleaseAllResources(*device.MainContext());
        device.SetMainContext(nullptr);
        std::unique_ptr<RenderContext> deferred = RenderContext::Create(requested, failure);
        // The probing context is already gone, so a failure here leaves the device with no main
        // context.
        if (!deferred)
            return false;
        device.SetMainContext(std::move(deferred));
        started.deferred = true;
    }
    if (!caps.threadedContexts[0])
        return true;

    if (started.deferred) {
        RenderContextDesc own = probe;
        own.offscreen = true;
        // Kept apart from the caller's failure text, because the start still succeeds without this
        // context.
        std::string ownFailure;
        std::unique_ptr<RenderContext> secondary = RenderContext::Create(own, ownFailure);
        if (!secondary)
            return true;
        device.SetSecondaryContext(std::move(secondary));
        started.mainThreadContext = true;
    }
    if (pool) {
        device.SetThreadPool(pool);
        started.workerContexts = CreateSecondaryRenderContexts(*pool, probe);
    }
    return true;
}

void ShutdownRenderDevice()
{
    RenderDevice* device = RenderDevice::Get();
    if (device && device->MainContext())
        device->ReleaseAllResources(*device->MainContext());
    DestroyDeviceWideObjects();
    RenderDevice::DestroySingleton();
}

}
