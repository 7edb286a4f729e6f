/*
 * Checks rendering into a real X11 window: that finished frames appear on screen, that size
 * changes reach registered resources, and that a deferred context presents from its render thread.
 * The fixture opens an SDL window and creates the device; each test wraps the window, creates a
 * context on it and hands that context to the device. Presented pixels are read back through a
 * separate X connection, so the check covers the whole way to the server and not just the GL
 * framebuffer.
 */
#include "gl/RenderContext.h"

#include "gl/RenderDevice.h"
#include "gl/SdlRenderWindow.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

// SDL's video start-up loads D-Bus, which keeps a buffer until exit on purpose.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its C name and reads one pattern per line. Leaks whose
    // allocation stack does not pass through this library are still reported.
    return "leak:libdbus-1.so\n";
}

namespace hvn {
namespace {

// Records what the device passes on when the window changes size. The count tells a missing
// notification from a repeated one.
class ResizeCounter final : public GpuResource {
public:
    ResizeCounter()
        : GpuResource(GpuResourceKind::Late)
    {
    }
    void OnWindowResize(int32_t width, int32_t height) override
    {
        ++resizes;
        lastWidth = width;
        lastHeight = height;
    }
    int resizes = 0;
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
};

// Reads one pixel of the window as the X server shows it, waiting up to five seconds for it to
// become `expected` (the server draws the presented image asynchronously).
unsigned long WaitForWindowPixel(unsigned long window, int x, int y, unsigned long expected)
{
    // The pixel is read over a connection of its own, independent of SDL's.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return ~0ul;
    // Readings are masked to 24 bits, so this start value cannot be mistaken for a colour.
    unsigned long pixel = ~0ul;
    // 100 attempts with a 50 ms pause make up the five seconds. After that the last reading is
    // returned, so a failed test can print the colour it saw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        XSync(display, False);
        if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
            XDestroyImage(image);
        }
        if (pixel == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    return pixel;
}

// Needs an X server; CTest runs it under xvfb-run. Elsewhere it is skipped.
class WindowContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        // SDL reads these when it starts video and GL, so they must be set before SDL_Init. The
        // second makes its X11 driver use EGL instead of GLX.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("kiln test", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        device = &RenderDevice::CreateSingleton();
        device->SetSwapFailureHandler([this] { ++swapFailures; });
    }

    void TearDown() override
    {
        // The device goes first, as its main context renders to the window, then the window, then
        // SDL itself.
        RenderDevice::DestroySingleton();
        // GoogleTest calls TearDown even after SetUp skipped or failed, so there may be no window.
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }

    SDL_Window* window = nullptr;
    RenderDevice* device = nullptr;
    int swapFailures = 0;
};

TEST_F(WindowContextTest, FramesArePresentedAndResizesReachTrackedResources)
{
    SdlRenderWindow renderWindow(window);
    ASSERT_NE(renderWindow.NativeWindowHandle(), 0u);
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.swapIntervalMode = 0;
    desc.window = &renderWindow;
    std::string failure;
    auto created = RenderContext::Create(desc, failure);
    ASSERT_TRUE(created) << failure;
    // Ownership moves to the device, so the context is reached through the device from here on.
    device->SetMainContext(std::move(created));
    RenderContext& context = *device->MainContext();
    EXPECT_TRUE(context.HasWindowSurface());
    EXPECT_TRUE(device->IsProbed());

    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(context.BeginFrame());
        glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        context.EndFrame({});
        context.Present();
    }
    EXPECT_EQ(swapFailures, 0);
    // The presented image is what the X server shows in the window: orange as 0xRRGGBB.
    constexpr unsigned long orange = 0xFF8000;
    // A green of 0.5 is 127.5 out of 255 and may be stored as 0x7F or 0x80. Both are accepted
    // below, though 0x7F makes the wait run its full length.
    unsigned long shown = WaitForWindowPixel(renderWindow.NativeWindowHandle(), 32, 32, orange);
    EXPECT_TRUE(shown == orange || shown == 0xFF7F00) << std::hex << shown;

    ResizeCounter counter;
    device->RegisterResource(counter);
    // The window still has its first size, so nothing may be reported.
    context.HandleWindowResize(false);
    EXPECT_EQ(counter.resizes, 0);
    SDL_SetWindowSize(window, 96, 80);
    // SDL has to process the server's events before the new size is relied on.
    SDL_PumpEvents();
    context.HandleWindowResize(false);
    EXPECT_EQ(counter.resizes, 1);
    EXPECT_EQ(counter.lastWidth, 96);
    EXPECT_EQ(counter.lastHeight, 80);
    EXPECT_EQ(context.Width(), 96);
    // The size was already handled, so a second call must stay silent.
    context.HandleWindowResize(false);
    EXPECT_EQ(counter.resizes, 1);
}

TEST_F(WindowContextTest, TheRenderThreadPresentsADeferredWindowContextsFrames)
{
    SdlRenderWindow renderWindow(window);
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.window = &renderWindow;
    desc.deferred = true;
    std::string failure;
    auto created = RenderContext::Create(desc, failure);
    ASSERT_TRUE(created) << failure;
    device->SetMainContext(std::move(created));
    RenderContext& context = *device->MainContext();
    EXPECT_TRUE(context.HasWindowSurface());
    // The recording thread's own context, sharing the window context's objects.
    RenderContextDesc recordingDesc;
    // This context is offscreen and its size is unrelated to the window's. It is created once the
    // window context is installed as the main one.
    recordingDesc.width = 16;
    recordingDesc.height = 16;
    recordingDesc.offscreen = true;
    auto recording = RenderContext::Create(recordingDesc, failure);
    ASSERT_TRUE(recording) << failure;

    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(context.BeginFrame());
        // The commands run later on the render thread, so they go through the context passed in
        // and capture nothing from this frame's scope.
        context.Submit([](RenderContext& owner) {
            owner.Gl().ClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            owner.Gl().Clear(GL_COLOR_BUFFER_BIT);
        });
        context.EndFrame({});
        // The render thread presents each frame after executing it.
        context.Present();
    }
    // A frame that only waits for the previous ones to be shown.
    ASSERT_TRUE(context.BeginFrame());
    context.EndFrame({});
    // Waits until the render thread has worked through the queue and GL has finished, so the three
    // blue frames are done before the window is read.
    ASSERT_TRUE(context.RunAndWait([](RenderContext& owner) { owner.Gl().Finish(); }, false));
    unsigned long shown = WaitForWindowPixel(renderWindow.NativeWindowHandle(), 32, 32, 0x0000FF);
    // 0 and 1 convert to bytes exactly, so no rounding has to be allowed for here.
    EXPECT_EQ(shown, 0x0000FFul) << std::hex << shown;
    EXPECT_EQ(swapFailures, 0);
    // The recording context shares the window context's objects and is dropped first. The main
    // context then goes while renderWindow, which its description points to, is still in scope.
    recording.reset();
    device->SetMainContext(nullptr);
}

}
}
