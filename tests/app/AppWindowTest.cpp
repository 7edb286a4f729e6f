#include "app/AppWindow.h"
#include "app/GlAppBase.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// SDL's video start-up loads D-Bus, which keeps a buffer until exit on purpose.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace hvn {
namespace {

std::vector<uint8_t> Placement(int32_t x, int32_t y, int32_t w, int32_t h)
{
    std::vector<uint8_t> bytes;
    for (int32_t value : {x, y, w, h}) {
        auto u = static_cast<uint32_t>(value);
        bytes.insert(bytes.end(), {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
    }
    return bytes;
}

TEST(AppWindowPlacement, SavedPlacementIsUsedOnlyWhenWholeAndOnADisplay)
{
    const std::vector<ScreenRect> displays {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    std::vector<uint8_t> shortBlob = Placement(100, 100, 800, 600);
    shortBlob.resize(15);
    struct Case {
        const char* name;
        std::vector<uint8_t> saved;
        bool centred;
        ScreenRect rect;
    };
    const Case cases[] = {
        {"none saved", {}, true, {0, 0, 640, 360}},
        {"one byte short", shortBlob, true, {0, 0, 640, 360}},
        {"on the first display", Placement(100, 50, 800, 600), false, {100, 50, 800, 600}},
        {"on the second display only", Placement(2000, 10, 400, 300), false, {2000, 10, 400, 300}},
        {"overlapping a display's edge", Placement(-700, -500, 800, 600), false, {-700, -500, 800, 600}},
        {"beyond every display", Placement(5000, 5000, 800, 600), true, {0, 0, 640, 360}},
        {"touching a display's edge only", Placement(-800, 0, 800, 600), true, {0, 0, 640, 360}},
        {"left of the desktop at the origin row", Placement(-2000, -2000, 800, 600), true, {0, 0, 640, 360}},
        {"empty size", Placement(100, 100, 0, 0), true, {0, 0, 640, 360}},
    };
    for (const Case& c : cases) {
        WindowPlacement placement = ChooseWindowPlacement(c.saved, 640, 360, displays);
        EXPECT_EQ(placement.centred, c.centred) << c.name;
        EXPECT_EQ(placement.rect.x, c.rect.x) << c.name;
        EXPECT_EQ(placement.rect.y, c.rect.y) << c.name;
        EXPECT_EQ(placement.rect.w, c.rect.w) << c.name;
        EXPECT_EQ(placement.rect.h, c.rect.h) << c.name;
    }
}

// A windowed application that clears to a fixed colour and counts close requests.
class ClearingApp final : public GlAppBase {
public:
    void Tick() override {}
    void Render(float) override
    {
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ++renders;
    }
    bool RequestClose() override
    {
        ++closeRequests;
        return acceptClose;
    }
    [[nodiscard]] WindowSettings WindowSettingsForStart() const override
    {
        WindowSettings settings;
        settings.width = 96;
        settings.height = 64;
        settings.startHidden = true;
        settings.title = "kiln window test";
        return settings;
    }

    int renders = 0;
    int closeRequests = 0;
    bool acceptClose = true;
};

StartOptions SmallWindow()
{
    StartOptions options;
    options.width = 96;
    options.height = 64;
    return options;
}

unsigned long WaitForWindowPixel(unsigned long window, unsigned long expected)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return ~0ul;
    unsigned long pixel = ~0ul;
    for (int attempt = 0; attempt < 100 && pixel != expected; ++attempt) {
        XSync(display, False);
        if (XImage* image = XGetImage(display, window, 10, 10, 1, 1, AllPlanes, ZPixmap)) {
            pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
            XDestroyImage(image);
        }
        if (pixel != expected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    return pixel;
}

bool DriverIs(const char* name)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::strcmp(driver, name) == 0;
}

int CountWindowCloseEvents()
{
    SDL_PumpEvents();
    SDL_Event events[16];
    int found = SDL_PeepEvents(events, 16, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    int closes = 0;
    for (int i = 0; i < found; ++i)
        closes += events[i].window.event == SDL_WINDOWEVENT_CLOSE ? 1 : 0;
    return closes;
}

// Run by CTest under a private X server with EGL forced; elsewhere skipped.
TEST(AppWindowUnderX, OpensHiddenPresentsAndRoutesCloseThroughTheListeners)
{
    if (!std::getenv("DISPLAY") || !DriverIs("x11"))
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    ASSERT_EQ(SDL_Init(0), 0);
    {
        ClearingApp app;
        ASSERT_TRUE(app.Init(SmallWindow()));
        AppWindow* window = app.GetWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->HasNativeWindow());
        EXPECT_NE(SDL_GetWindowFlags(window->Window()) & SDL_WINDOW_HIDDEN, 0u);
        EXPECT_GE(window->ProbedGlMajor(), 2);
        RenderContext* context = RenderDevice::Get()->MainContext();
        ASSERT_NE(context, nullptr);
        EXPECT_TRUE(context->HasWindowSurface());

        window->Show();
        EXPECT_EQ(SDL_GetWindowFlags(window->Window()) & SDL_WINDOW_HIDDEN, 0u);
        app.SetTickOnly(false);
        app.Frame(0.02f);
        EXPECT_EQ(app.renders, 1);
        EXPECT_EQ(WaitForWindowPixel(window->NativeWindowHandle(), 0x0000FF), 0x0000FFul);

        // A close the application accepts is dropped; one it refuses stays queued.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (bool accept : {true, false}) {
            app.acceptClose = accept;
            SDL_Event close {};
            close.type = SDL_WINDOWEVENT;
            close.window.event = SDL_WINDOWEVENT_CLOSE;
            close.window.windowID = SDL_GetWindowID(window->Window());
            SDL_PushEvent(&close);
            EXPECT_EQ(CountWindowCloseEvents(), accept ? 0 : 1) << accept;
        }
        EXPECT_EQ(app.closeRequests, 2);
        // Quit requests from the system never reach the loop.
        EXPECT_EQ(SDL_GetEventState(SDL_QUIT), SDL_IGNORE);

        app.Shutdown();
        app.DestroyWindow();
        EXPECT_EQ(RenderDevice::Get(), nullptr);
    }
    SDL_Quit();
}

// Run by CTest with the offscreen video driver: no native window, yet the application starts
// with a main context that draws into a pbuffer.
TEST(AppWindowOffscreen, StartsWithoutANativeWindow)
{
    if (!DriverIs("offscreen") || std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"))
        GTEST_SKIP() << "needs the offscreen video driver";
    ASSERT_EQ(SDL_Init(0), 0);
    {
        ClearingApp app;
        ASSERT_TRUE(app.Init(SmallWindow()));
        ASSERT_NE(app.GetWindow(), nullptr);
        EXPECT_FALSE(app.GetWindow()->HasNativeWindow());
        ASSERT_NE(RenderDevice::Get(), nullptr);
        ASSERT_NE(RenderDevice::Get()->MainContext(), nullptr);
        app.SetTickOnly(false);
        app.Frame(0.02f);
        EXPECT_EQ(app.renders, 1);
        app.Shutdown();
        app.DestroyWindow();
    }
    SDL_Quit();
}

// Run by CTest with the EGL dispatch library pointed at a vendor list that does not exist.
TEST(AppWindowWithoutEgl, StartFailsWithAnExitCode)
{
    if (!std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"))
        GTEST_SKIP() << "needs EGL to be unavailable";
    ASSERT_EQ(SDL_Init(0), 0);
    {
        ClearingApp app;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(app.Init(SmallWindow()));
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("cannot create the render context"), std::string::npos) << message;
        EXPECT_NE(app.ExitCode(), 0);
        EXPECT_EQ(RenderDevice::Get(), nullptr);
        app.DestroyWindow();
    }
    SDL_Quit();
}

} // namespace
} // namespace hvn
