// What a device reset and the renderer's release do to one context.
#include "gl/RenderContext.h"

#include "gl/EglObjects.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"

namespace hvn {

RenderContextDesc RenderContext::Desc() const
{
    RenderContextDesc desc;
    desc.width = m_width;
    desc.height = m_height;
    desc.swapIntervalMode = m_swapIntervalMode;
    desc.mipmapHint = m_mipmapHint;
    desc.offscreen = m_offscreen;
    desc.deferred = m_deferred;
    desc.sharedOwner = m_sharedOwner;
    desc.window = m_window;
    return desc;
}

void RenderContext::StoreResetDesc(const RenderContextDesc& desc)
{
    CopyDescriptor(desc);
    m_noLiveContext.store(1, std::memory_order_seq_cst);
}

void RenderContext::LoseEglContext()
{
    // The context's own GL names go while it is still current; afterwards there is nothing to
    // delete them in.
    if (m_egl && m_egl->context != EGL_NO_CONTEXT && m_gl.EglGetCurrentContext() == m_egl->context)
        ReleaseBuiltinObjects();
    else
        m_defaultTexture.reset();
    m_noLiveContext.store(1, std::memory_order_seq_cst);
    m_shadow.Reset(true);
    TearDownEgl();
}

bool RenderContext::RecreateAfterReset()
{
    if (!RecreateEglContext())
        return false;
    // Objects destroyed before the reset were recorded against the old context; their records
    // went with the old frames, so the list starts empty.
    std::unique_lock<std::mutex> scoped;
    if (m_deferred && IsOwnerThread())
        TakeDestroyedLock();
    else
        scoped = std::unique_lock(m_destroyedMutex);
    m_destroyed.clear();
    m_framesWithDestroyed = 0;
    m_skipNextDraw = false;
    return true;
}

void RenderContext::StopRenderThreadForRelease()
{
    if (!m_deferred || !m_framePipeline)
        return;
    StopRenderThread();
    if (m_renderThread.joinable())
        m_renderThread.join();
    m_deferred = false;
}

void RenderContext::ReleaseGLObjects()
{
    (void)RunAndWait([](RenderContext& context) { context.ReleaseBuiltinObjects(); }, false);
}

void RenderContext::OnDeviceReset(int32_t phase)
{
    if (phase == 0) {
        (void)RunAndWait([](RenderContext& context) { context.ReleaseBuiltinObjects(); }, false);
        return;
    }
    if (phase != 1)
        return;
    (void)RunAndWait(
        [](RenderContext& context) {
            if (!context.IsLive())
                return;
            context.CreateDefaultObjects();
            context.ClearInitialBuffers();
            context.ApplyDefaultState(true);
        },
        false);
}

}
