// Creation, re-creation and teardown of a context's EGL objects, and the EGL side of presenting.
#include "gl/RenderContext.h"

#include "gl/EglObjects.h"
#include "gl/GlProbeDriver.h"
#include "gl/RenderDevice.h"
#include "gl/RenderWindow.h"
#include "gl/SwapInterval.h"
#include "gl/VertexArray.h"
#include "core/Thread.h"

#include <GL/glew.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace hvn {

namespace {

// EGL has one initialisation per display, not one per context: eglTerminate would pull the
// display from under every other context that shares it. Each context therefore holds a count
// on its display, and the display is terminated when the last holder lets go.
std::mutex g_displayMutex;
std::map<EGLDisplay, int> g_displayUsers;

void HoldDisplay(EGLDisplay display)
{
    std::lock_guard lock(g_displayMutex);
    ++g_displayUsers[display];
}

void ReleaseDisplay(const GlFunctions& gl, EGLDisplay display)
{
    std::lock_guard lock(g_displayMutex);
    auto it = g_displayUsers.find(display);
    if (it == g_displayUsers.end() || --it->second > 0)
        return;
    g_displayUsers.erase(it);
    gl.EglTerminate(display);
}

std::string EglFailure(const GlFunctions& gl, const char* what)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04x)", what, static_cast<unsigned>(gl.EglGetError()));
    return text;
}

// Mesa's surfaceless platform needs no display server; it serves pbuffers only.
EGLDisplay OpenSurfacelessDisplay(const GlFunctions& gl)
{
    return gl.EglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}

bool RenderContext::HasWindowSurface() const
{
    return m_egl && m_egl->surface != EGL_NO_SURFACE && m_window && !m_offscreen;
}

bool RenderContext::CreateEglObjects(std::string& failure)
{
    EglObjects& egl = *m_egl;
    bool windowSurface = !m_offscreen && m_window;
    if (m_gl.EglBindApi(EGL_OPENGL_API) != EGL_TRUE) {
        failure = EglFailure(m_gl, "No EGL implementation offers desktop OpenGL: eglBindAPI(EGL_OPENGL_API)");
        return false;
    }

    // A secondary context must live on its main context's display to share objects with it.
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLint major = 0;
    EGLint minor = 0;
    if (m_offscreen && main && main != this && main->m_egl && main->m_egl->display != EGL_NO_DISPLAY) {
        display = main->m_egl->display;
    } else {
        // Without a display server the default display fails by design; the unchecked table
        // keeps that expected failure out of the error reports.
        const GlFunctions& trial = UncheckedGlFunctions();
        display = trial.EglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY || trial.EglInitialize(display, &major, &minor) != EGL_TRUE) {
            display = EGL_NO_DISPLAY;
            // Without a display server only pbuffers are possible, which is all a context
            // without a window needs.
            if (!windowSurface) {
                display = OpenSurfacelessDisplay(m_gl);
                if (display != EGL_NO_DISPLAY && m_gl.EglInitialize(display, &major, &minor) != EGL_TRUE)
                    display = EGL_NO_DISPLAY;
            }
        }
    }
    if (display == EGL_NO_DISPLAY) {
        failure = windowSurface ? EglFailure(UncheckedGlFunctions(), "No EGL display for the window: eglInitialize")
                                : EglFailure(m_gl, "No EGL display: eglInitialize of the default display and of the surfaceless platform");
        return false;
    }
    egl.display = display;
    HoldDisplay(display);

    if (m_gl.EglGetConfigs(display, egl.configs.data(), static_cast<EGLint>(egl.configs.size()), &egl.configCount) !=
        EGL_TRUE) {
        failure = EglFailure(m_gl, "eglGetConfigs");
        return false;
    }
    // The surface type is part of the request: the default asks for window surfaces, which a
    // pbuffer context cannot use and the surfaceless platform does not offer.
    const EGLint configRequest[] = {
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_SURFACE_TYPE, windowSurface ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT,
        EGL_NONE,
    };
    EGLint chosen = 0;
    if (m_gl.EglChooseConfig(display, configRequest, &egl.config, 1, &chosen) != EGL_TRUE) {
        failure = EglFailure(m_gl, "eglChooseConfig");
        return false;
    }
    if (chosen < 1) {
        failure = "eglChooseConfig found no configuration with 8-bit colour, a 24-bit depth buffer and desktop GL";
        return false;
    }

    if (windowSurface) {
        egl.surface = m_gl.EglCreateWindowSurface(display, egl.config, m_window->NativeWindowHandle(), nullptr);
    } else {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, m_width, EGL_HEIGHT, m_height, EGL_NONE};
        egl.surface = m_gl.EglCreatePbufferSurface(display, egl.config, pbufferAttributes);
    }
    if (egl.surface == EGL_NO_SURFACE) {
        failure = EglFailure(m_gl, windowSurface ? "eglCreateWindowSurface" : "eglCreatePbufferSurface");
        return false;
    }

    EGLContext share = EGL_NO_CONTEXT;
    if (m_offscreen && main && main != this && main->m_egl)
        share = main->m_egl->context;
    const EGLint contextAttributes[] = {EGL_NONE};
    egl.context = m_gl.EglCreateContext(display, egl.config, share, contextAttributes);
    if (egl.context == EGL_NO_CONTEXT) {
        failure = EglFailure(m_gl, "eglCreateContext");
        return false;
    }
    if (m_gl.EglMakeCurrent(display, egl.surface, egl.surface, egl.context) != EGL_TRUE) {
        failure = EglFailure(m_gl, "eglMakeCurrent");
        return false;
    }

    // This GLEW is built for GLX: it loads every entry point through the GL dispatch library and
    // then reports that it found no GLX display, which is harmless under EGL.
    // GLEW keeps its entry points in process-wide variables: contexts made on several threads at
    // once (pool workers) load them one at a time.
    GLenum glewResult;
    {
        static std::mutex glewMutex;
        std::lock_guard<std::mutex> lock(glewMutex);
        glewExperimental = GL_TRUE;
        glewResult = glewInit();
    }
    if (glewResult != GLEW_OK && glewResult != GLEW_ERROR_NO_GLX_DISPLAY) {
        char text[256];
        std::snprintf(text, sizeof text, "glewInit failed: %s (%u)",
                      reinterpret_cast<const char*>(glewGetErrorString(glewResult)), glewResult);
        failure = text;
        return false;
    }
    if (!m_gl.GetString(GL_VERSION)) {
        failure = "The GL context answers no GL_VERSION";
        return false;
    }
    if (windowSurface && m_mipmapHint)
        m_gl.Hint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
    return true;
}

void RenderContext::TearDownEgl()
{
    if (!m_egl)
        return;
    EglObjects& egl = *m_egl;
    // The default vertex array is deleted while its context is still current here; otherwise
    // it goes with the context.
    if (egl.context != EGL_NO_CONTEXT && m_gl.EglGetCurrentContext() == egl.context)
        ReleaseDefaultVertexArray(*this);
    m_shadow.defaultVertexArray = {};
    if (egl.display != EGL_NO_DISPLAY) {
        // Only release what is current on this thread; another thread's current context stays.
        bool released = true;
        if (m_gl.EglGetCurrentContext() == egl.context || egl.context == EGL_NO_CONTEXT)
            released = m_gl.EglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
        if (released && egl.surface != EGL_NO_SURFACE)
            m_gl.EglDestroySurface(egl.display, egl.surface);
        if (egl.context != EGL_NO_CONTEXT)
            m_gl.EglDestroyContext(egl.display, egl.context);
        ReleaseDisplay(m_gl, egl.display);
    }
    egl.surface = EGL_NO_SURFACE;
    egl.context = EGL_NO_CONTEXT;
    egl.display = EGL_NO_DISPLAY;
    egl.config = nullptr;
    m_noLiveContext.store(1, std::memory_order_release);
}

bool RenderContext::CreateEglContext(const RenderContextDesc& desc, std::string& failure)
{
    m_ownerThread.store(GetThreadId(), std::memory_order_release);
    m_noLiveContext.store(0, std::memory_order_seq_cst);
    // The surface size and the context to share with come from the descriptor, so it is copied
    // before the EGL objects are made.
    CopyDescriptor(desc);
    if (!CreateEglObjects(failure)) {
        m_shadow.Reset(true);
        TearDownEgl();
        return false;
    }
    ++m_immediateDepth;

    GlProbeDriver driver;
    if (m_glVersion.major == 0)
        m_glVersion = ReadGlVersion(driver);

    RenderDevice* device = RenderDevice::Get();
    if (!m_offscreen && device && !device->IsProbed())
        ProbeDevice(*device);
    const DeviceCapabilities& caps = device->Caps();
    m_shadow.SetDeviceTraits({caps.depthClamp, caps.glMajor});
    CreateDefaultVertexArray(*this);
    CreateDefaultObjects();

    if (caps.seamlessCubeMaps)
        m_gl.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    if (caps.parallelShaderCompile)
        m_gl.MaxShaderCompilerThreads(std::thread::hardware_concurrency());

    ApplyDefaultState(false);
    if (!m_offscreen) {
        ClearInitialBuffers();
        ApplyDefaultState(true);
        if (caps.swapControl)
            ApplySwapInterval(m_swapIntervalMode);
    }
    --m_immediateDepth;
    return true;
}

bool RenderContext::RecreateEglContext()
{
    // The default texture's name belongs to the context that goes now.
    ReleaseBuiltinObjects();
    m_shadow.Reset(true);
    TearDownEgl();
    std::string failure;
    if (!CreateEglObjects(failure))
        return false;
    if (RenderDevice* device = RenderDevice::Get()) {
        const DeviceCapabilities& caps = device->Caps();
        m_shadow.SetDeviceTraits({caps.depthClamp, caps.glMajor});
    }
    CreateDefaultVertexArray(*this);
    m_shadow.ApplyDepthStencil(DepthStencilState {});
    m_shadow.ApplyRaster(RasterState {});
    m_shadow.ForceBlend(BlendState {});
    m_noLiveContext.store(0, std::memory_order_release);
    CreateDefaultObjects();
    return true;
}

void RenderContext::ProbeDevice(RenderDevice& device)
{
    GlProbeDriver driver;
    device.SetCaps(ProbeDeviceCapabilities(driver, m_glVersion, ReadSystemMemoryFigures()));
}

void RenderContext::ApplySwapInterval(int32_t mode)
{
    if (!m_egl || m_egl->display == EGL_NO_DISPLAY)
        return;
    RenderDevice* device = RenderDevice::Get();
    bool adaptive = device && device->Caps().adaptiveSwap;
    m_gl.EglSwapInterval(m_egl->display, SwapIntervalForMode(mode, adaptive));
    m_shadow.swapIntervalMode = mode;
}

bool RenderContext::SwapBuffers()
{
    if (!m_egl || m_egl->surface == EGL_NO_SURFACE)
        return true;
    if (m_gl.EglSwapBuffers(m_egl->display, m_egl->surface) == EGL_TRUE)
        return true;
    // The error is read to clear it; the device reset that follows does not need its value.
    (void)m_gl.EglGetError();
    return false;
}

}
