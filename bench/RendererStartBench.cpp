// The renderer start (probe context, deferred main context, main-thread context and one context
// per pool worker) beside a bare EGL pbuffer context as the reference; and a device reset with
// 1,000 textures and 1,000 buffers registered beside creating those objects afresh.
#include "gl/GpuResource.h"
#include "gl/RenderContext.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderDevice.h"
#include "gl/RendererStart.h"
#include "core/ThreadPool.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

// Count of ResettingObject instances, each holding one texture and one buffer, so a round handles
// 2,000 GL names.
constexpr int kObjects = 1000;

// The start benchmark uses this description as it is; the two object benchmarks switch deferred
// off before they start the contexts.
RenderContextDesc Requested()
{
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.deferred = true;
    return desc;
}

void BM_StartRendererDeferredWithWorkerContexts(benchmark::State& state)
{
    // The pool lives outside the timed loop, so starting its four threads is not counted as part
    // of the renderer start.
    ThreadPool pool;
    pool.Init(4, "BenchPool");
    for (auto _ : state) {
        RenderDevice& device = RenderDevice::CreateSingleton();
        CreateDeviceWideObjects();
        RenderContextsStarted started;
        std::string failure;
        if (!StartRenderContexts(device, Requested(), &pool, started, failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
        benchmark::DoNotOptimize(started.workerContexts);
        // Tearing the device down inside the loop makes the next round start from nothing, and its
        // cost is part of the measured time.
        ShutdownRenderDevice();
    }
    pool.Shutdown();
}
BENCHMARK(BM_StartRendererDeferredWithWorkerContexts)->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference: display, configuration, pbuffer, context, make current and the loader.
void BM_BareEglContextReference(benchmark::State& state)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    for (auto _ : state) {
        EGLint major = 0;
        EGLint minor = 0;
        EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // With no usable default display, as on a machine without a window system, the surfaceless
        // Mesa platform takes its place.
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            eglInitialize(display, &major, &minor);
        }
        // EGL's default API is OpenGL ES; without this call eglCreateContext would not make a
        // desktop OpenGL context.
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
        // GLEW reads this flag inside glewInit, which also needs a current context, so both come
        // after eglMakeCurrent.
        glewExperimental = GL_TRUE;
        benchmark::DoNotOptimize(glewInit());
        // EGL puts off destroying a surface or context while it is current, so both are released
        // first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(display, surface);
        eglDestroyContext(display, context);
        eglTerminate(display);
    }
}
BENCHMARK(BM_BareEglContextReference)->Unit(benchmark::kMillisecond)->Iterations(10);

// A 4 x 4 texture and a 256-byte buffer that give up their names in phase 0 of a reset and make
// them again in phase 1.
class ResettingObject final : public GpuResource {
public:
    // Needs a live RenderDevice and a context current on the calling thread, since it makes GL
    // names at once and then registers itself for resets.
    ResettingObject()
        : GpuResource(GpuResourceKind::Device)
    {
        Create();
        RenderDevice::Get()->RegisterResource(*this);
    }
    ~ResettingObject() override { Delete(); }
    // Phase 0 deletes and any other phase creates. Create overwrites the stored names without
    // freeing them, so a Delete has to come before each further Create.
    void OnDeviceReset(int32_t phase) override
    {
        if (phase == 0)
            Delete();
        else
            Create();
    }
    void Create()
    {
        // 4 x 4 texels of 4 bytes each give the 64 bytes that glTexImage2D reads.
        static const uint8_t pixels[64] = {};
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferData(GL_ARRAY_BUFFER, 256, nullptr, GL_STATIC_DRAW);
    }
    void Delete()
    {
        glDeleteTextures(1, &m_texture);
        glDeleteBuffers(1, &m_buffer);
        // GL ignores name 0 on deletion, so a second Delete, such as the destructor's after phase
        // 0, does nothing.
        m_texture = m_buffer = 0;
    }

private:
    uint32_t m_texture = 0;
    uint32_t m_buffer = 0;
};

void BM_DeviceResetWithAThousandTexturesAndBuffers(benchmark::State& state)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextsStarted started;
    std::string failure;
    RenderContextDesc desc = Requested();
    // The objects below call GL on this thread as soon as the start returns.
    desc.deferred = false;
    if (!StartRenderContexts(device, desc, nullptr, started, failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    // Filled before the timed loop, so only resets are measured. Each object registers its own
    // address, which stays put on the heap while the vector grows.
    std::vector<std::unique_ptr<ResettingObject>> objects;
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(std::make_unique<ResettingObject>());
    for (auto _ : state) {
        RenderContext& main = *device.MainContext();
        // Passing the context's own description asks for a reset with unchanged settings.
        if (!device.OnDeviceReset(main, main.Desc())) {
            state.SkipWithError("reset failed");
            break;
        }
        // Waits until GL has carried out the queued commands, so their cost falls inside the
        // round.
        glFinish();
    }
    // The destructors call GL, so the objects must go before the device shuts down.
    objects.clear();
    ShutdownRenderDevice();
}
BENCHMARK(BM_DeviceResetWithAThousandTexturesAndBuffers)->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference: the same objects made afresh on a live context, and deleted again.
void BM_CreateAThousandTexturesAndBuffersReference(benchmark::State& state)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextsStarted started;
    std::string failure;
    RenderContextDesc desc = Requested();
    desc.deferred = false;
    if (!StartRenderContexts(device, desc, nullptr, started, failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        // Declared inside the loop, so registration, deletion and the vector's growth are timed
        // along with creation.
        std::vector<std::unique_ptr<ResettingObject>> objects;
        for (int i = 0; i < kObjects; ++i)
            objects.push_back(std::make_unique<ResettingObject>());
        glFinish();
    }
    ShutdownRenderDevice();
}
BENCHMARK(BM_CreateAThousandTexturesAndBuffersReference)->Unit(benchmark::kMillisecond)->Iterations(10);

}

BENCHMARK_MAIN();
