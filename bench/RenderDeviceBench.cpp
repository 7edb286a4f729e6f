// Render context creation with the device probe, beside a bare EGL context as the reference:
// the difference is what the probe, the default state and the first clears cost.
#include "gl/CapabilityProbe.h"
#include "gl/GlProbeDriver.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace hvn;

// Times the creation and teardown of a render context with its device probe, a hand-written EGL
// path that only makes a context current and loads GLEW, and the probe by itself on a context kept
// open. The first two use a 64 by 64 pbuffer and rebuild everything in each of 20 iterations, so
// their difference is the cost of the extra work. The device singleton is created before the
// render context and destroyed after it.
RenderContextDesc PbufferDesc()
{
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    return desc;
}

void BM_RenderContextCreateAndProbe(benchmark::State& state)
{
    for (auto _ : state) {
        RenderDevice& device = RenderDevice::CreateSingleton();
        std::string failure;
        auto context = RenderContext::Create(PbufferDesc(), failure);
        if (!context) {
            state.SkipWithError(failure.c_str());
            break;
        }
        benchmark::DoNotOptimize(device.Caps().glMajor);
        // Released before the singleton goes, so that teardown runs in the reverse of creation; it
        // is part of the measured time.
        context.reset();
        RenderDevice::DestroySingleton();
    }
}
BENCHMARK(BM_RenderContextCreateAndProbe)->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference: display, configuration, pbuffer, context, make current and the loader, nothing else.
void BM_BareEglContextReference(benchmark::State& state)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    for (auto _ : state) {
        EGLint major = 0;
        EGLint minor = 0;
        EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // Without a usable default display, as on a machine with no display server, the loop falls
        // back to Mesa's surfaceless platform.
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            eglInitialize(display, &major, &minor);
        }
        // EGL binds OpenGL ES by default, so desktop OpenGL is selected before eglCreateContext.
        eglBindAPI(EGL_OPENGL_API);
        const EGLint request[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                  EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        eglChooseConfig(display, request, &config, 1, &count);
        const EGLint size[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(display, config, size);
        const EGLint attributes[] = {EGL_NONE};
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
        eglMakeCurrent(display, surface, surface, context);
        glewExperimental = GL_TRUE;
        // GLEW looks up its entry points through the current context, so this has to follow
        // eglMakeCurrent.
        benchmark::DoNotOptimize(glewInit());
        // EGL puts off destroying a surface or context that is still current, so both are released
        // first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(display, surface);
        eglDestroyContext(display, context);
        eglTerminate(display);
    }
}
BENCHMARK(BM_BareEglContextReference)->Unit(benchmark::kMillisecond)->Iterations(20);

// The probe alone on a live context, asked again each iteration.
void BM_ProbeOnly(benchmark::State& state)
{
    RenderDevice::CreateSingleton();
    std::string failure;
    auto context = RenderContext::Create(PbufferDesc(), failure);
    if (!context) {
        state.SkipWithError(failure.c_str());
        RenderDevice::DestroySingleton();
        return;
    }
    GlProbeDriver driver;
    for (auto _ : state) {
        // The system memory figures are read anew each time too, so their cost is counted.
        DeviceCapabilities caps = ProbeDeviceCapabilities(driver, context->ContextGlVersion(), ReadSystemMemoryFigures());
        benchmark::DoNotOptimize(caps.shaderLevel);
    }
    context.reset();
    RenderDevice::DestroySingleton();
}
BENCHMARK(BM_ProbeOnly)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
