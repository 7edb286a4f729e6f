// Device reset, release of every GL object and the order in which the contexts go.
#include "gl/RenderDevice.h"

#include "gl/RenderContext.h"
#include "gl/ThreadPoolContexts.h"
#include "core/ReportHook.h"

namespace hvn {

namespace {

// An immediate section on the calling thread's own context, for the resource hooks that issue
// GL at once. Nothing when the thread has no context or may not issue GL on it.
class ImmediateSection {
public:
    ImmediateSection()
        : m_context(RenderDevice::CurrentThreadContext())
    {
        if (m_context && !m_context->EnterImmediate())
            m_context = nullptr;
    }
    ~ImmediateSection()
    {
        if (m_context)
            m_context->LeaveImmediate();
    }
    ImmediateSection(const ImmediateSection&) = delete;
    ImmediateSection& operator=(const ImmediateSection&) = delete;

private:
    RenderContext* m_context;
};

}

void RenderDevice::SetSecondaryContext(std::unique_ptr<RenderContext> context)
{
    std::unique_ptr<RenderContext> old = std::exchange(m_secondaryContext, std::move(context));
    old.reset();
}

void RenderDevice::DestroyContexts()
{
    if (m_threadPool)
        DestroySecondaryRenderContexts(*m_threadPool);
    m_secondaryContext.reset();
    // A deferred main context stops and joins its render thread in its destructor.
    m_mainContext.reset();
}

bool RenderDevice::OnDeviceReset(RenderContext& context, const RenderContextDesc& desc)
{
    // Frames recorded for the old context are not executed: their commands name GL objects
    // that are about to go.
    if (context.IsDeferred() && !context.IsOwnerThread())
        (void)context.DropFramePipeline();
    RenderContextDesc stored = desc;
    (void)context.RunAndWait([&stored](RenderContext& owner) { owner.StoreResetDesc(stored); }, true);

    {
        ImmediateSection section;
        NotifyDeviceReset(0);
        context.OnDeviceReset(0);
        if (m_secondaryContext)
            m_secondaryContext->LoseEglContext();
        if (m_threadPool)
            TearDownThreadPoolContexts(*m_threadPool);
    }
    m_contextLosses.fetch_add(1, std::memory_order_acq_rel);

    bool recreated = false;
    (void)context.RunAndWait([&recreated](RenderContext& owner) { recreated = owner.RecreateAfterReset(); }, false);
    if (!recreated) {
        Report(nullptr, __FILE__, __LINE__, "kiln: the GL context could not be re-created after a device reset");
        return false;
    }
    context.OnDeviceReset(1);

    if (m_caps.threadedContexts[0]) {
        // Without the main thread's own context the main thread cannot issue GL at all, which
        // the rest of the reset and every later frame need: the reset has failed.
        if (m_secondaryContext && !m_secondaryContext->RecreateAfterReset()) {
            Report(nullptr, __FILE__, __LINE__, "kiln: the main thread's GL context could not be re-created after a device reset");
            return false;
        }
        if (m_threadPool)
            (void)ResetSecondaryRenderContexts(*m_threadPool);
    }

    ImmediateSection section;
    NotifyDeviceReset(1);
    return true;
}

void RenderDevice::ReleaseAllResources(RenderContext& context)
{
    ReleaseAllGLObjects();
    if (m_mainContext) {
        m_mainContext->ReleaseGLObjects();
        (void)m_mainContext->RunAndWait([](RenderContext& owner) { owner.StoreResetDesc(owner.Desc()); }, false);
    }
    if (context.IsDeferred())
        context.StopRenderThreadForRelease();
    else
        context.ReleaseGLObjects();
}

bool RenderDevice::HandleSwapFailure()
{
    RenderContext* context = m_mainContext.get();
    if (!context)
        return false;
    if (OnDeviceReset(*context, context->Desc())) {
        m_failedResets = 0;
        return true;
    }
    ++m_failedResets;
    if (!ResetAttemptsExhausted())
        RequestReset();
    return false;
}

}
