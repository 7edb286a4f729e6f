#include "app/AppWindow.h"
#include "app/DisplayMode.h"
#include "app/GlAppBase.h"
#include "app/KilnApp.h"
#include "app/NativeWindow.h"
#include "app/WindowIcon.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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
        // Through the main context: a deferred one runs the clear on its render thread.
        if (RenderDevice* device = RenderDevice::Get(); device && device->MainContext())
            device->MainContext()->ClearColour(nullptr, red, 0.0f, 1.0f - red, 1.0f);
        ++renders;
    }
    bool RequestClose() override
    {
        ++closeRequests;
        return acceptClose;
    }
    void StoreRenderSize(int32_t width, int32_t height) override
    {
        storedSizes.push_back({width, height});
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

    float red = 0.0f;
    int renders = 0;
    int closeRequests = 0;
    bool acceptClose = true;
    std::vector<std::pair<int32_t, int32_t>> storedSizes;
};

StartOptions SmallWindow(float scale = 1.0f)
{
    StartOptions options;
    options.width = 96;
    options.height = 64;
    options.scale = scale;
    return options;
}

unsigned long WaitForWindowPixel(unsigned long window, unsigned long expected, int attempts = 100)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return ~0ul;
    unsigned long pixel = ~0ul;
    for (int attempt = 0; attempt < attempts && pixel != expected; ++attempt) {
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

bool HasThreadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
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

bool UnderX()
{
    if (!std::getenv("DISPLAY") || !DriverIs("x11"))
        return false;
    // Xvfb starts over whenever its last client disconnects, and a connection attempt during
    // that reset fails ("x11 not available"). One connection held for the whole run keeps the
    // server from resetting between the tests' SDL starts and stops.
    static Display* keeper = XOpenDisplay(nullptr);
    return keeper != nullptr;
}

// Run by CTest under a private X server with EGL forced; elsewhere skipped.
TEST(AppWindowUnderX, OpensHiddenPresentsAndRoutesCloseThroughTheListeners)
{
    if (!UnderX())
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
        // The default run must really be deferred: the window's context on the render thread,
        // the main thread on a context of its own. The opt-out keeps it all on the main thread.
        if (!std::getenv("KILN_TEST_IMMEDIATE_RENDERING")) {
            EXPECT_TRUE(context->IsDeferred());
            EXPECT_TRUE(HasThreadNamed("Deferred Render"));
            ASSERT_NE(RenderDevice::Get()->SecondaryContext(), nullptr);
            EXPECT_EQ(RenderDevice::CurrentThreadContext(), RenderDevice::Get()->SecondaryContext());
        } else {
            EXPECT_FALSE(context->IsDeferred());
            EXPECT_EQ(RenderDevice::Get()->SecondaryContext(), nullptr);
        }

        window->Show();
        EXPECT_EQ(SDL_GetWindowFlags(window->Window()) & SDL_WINDOW_HIDDEN, 0u);

        // The foreground cap applies while the window has the keyboard focus.
        EXPECT_FALSE(app.HasKeyboardFocus());
        SDL_SetWindowInputFocus(window->Window());
        for (int attempt = 0; attempt < 100 && !app.HasKeyboardFocus(); ++attempt) {
            SDL_PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(app.HasKeyboardFocus());
        app.SetTickOnly(false);
        app.Frame(0.02f);
        EXPECT_EQ(app.renders, 1);
        EXPECT_EQ(WaitForWindowPixel(window->NativeWindowHandle(), 0x0000FF), 0x0000FFul);

        // With presenting off the frame is drawn but the window keeps the previous picture.
        app.red = 1.0f;
        app.SetPresentEnabled(false);
        app.Frame(0.02f);
        EXPECT_EQ(app.renders, 2);
        EXPECT_EQ(WaitForWindowPixel(window->NativeWindowHandle(), 0xFF0000, 10), 0x0000FFul);
        app.SetPresentEnabled(true);
        app.Frame(0.02f);
        EXPECT_EQ(WaitForWindowPixel(window->NativeWindowHandle(), 0xFF0000), 0xFF0000ul);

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

TEST(AppWindowUnderX, WindowSizeCheckFollowsTheWindowAtTheStartScale)
{
    if (!UnderX())
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    struct Case {
        float scale;
        int width;
        int height;
        std::pair<int32_t, int32_t> renderSize;
    };
    // The window's pixels divided by the scale, rounded half away from zero.
    const Case cases[] = {
        {1.0f, 150, 90,  {150, 90}},
        {2.0f, 200, 121, {100, 61}},
    };
    ASSERT_EQ(SDL_Init(0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ClearingApp app;
        ASSERT_TRUE(app.Init(SmallWindow(c.scale)));
        RenderContext* context = RenderDevice::Get()->MainContext();
        ASSERT_NE(context, nullptr);
        SDL_SetWindowSize(app.GetWindow()->Window(), c.width, c.height);
        SDL_PumpEvents();
        app.CheckWindowSize();
        ASSERT_EQ(app.storedSizes.size(), 1u);
        EXPECT_EQ(app.storedSizes[0], c.renderSize);
        // The context follows the window's pixels, whatever the scale.
        EXPECT_EQ(context->Width(), c.width);
        EXPECT_EQ(context->Height(), c.height);
        app.Shutdown();
        // Without a render device the check does nothing.
        app.CheckWindowSize();
        EXPECT_EQ(app.storedSizes.size(), 1u);
        app.DestroyWindow();
    }
    SDL_Quit();
}

TEST(AppWindowUnderX, NativeWindowGoesWithItsLastHolderAndFreesItsCursor)
{
    if (!UnderX())
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    ASSERT_EQ(SDL_Init(0), 0);
    {
        WindowSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.startHidden = true;
        std::string failure;
        std::unique_ptr<AppWindow> window = AppWindow::Create(settings, failure);
        ASSERT_TRUE(window->HasNativeWindow()) << failure;
        uint32_t id = SDL_GetWindowID(window->Window());
        ASSERT_NE(SDL_GetWindowFromID(id), nullptr);

        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(surface, nullptr);
        SDL_Cursor* cursor = SDL_CreateColorCursor(surface, 0, 0);
        ASSERT_NE(cursor, nullptr);
        window->Native()->SetCustomCursor(surface, cursor);
        EXPECT_EQ(SDL_GetCursor(), cursor);

        // Another holder keeps the SDL window alive after the window object has gone.
        std::shared_ptr<NativeWindow> holder = window->Native();
        window.reset();
        EXPECT_NE(SDL_GetWindowFromID(id), nullptr);
        EXPECT_EQ(SDL_GetCursor(), cursor);

        // The last one restores the arrow, frees the cursor with its surface (the leak checker
        // would see them otherwise) and destroys the window.
        holder.reset();
        EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
        EXPECT_NE(SDL_GetCursor(), cursor);
    }
    SDL_Quit();
}

// The icon as the window manager sees it: width, height, then one ARGB value per pixel.
std::vector<unsigned long> ReadIconProperty(unsigned long window)
{
    std::vector<unsigned long> values;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return values;
    Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XSync(display, False);
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success && data && format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return values;
}

TEST(AppWindowUnderX, IconReachesTheWindowManagerOnlyFromAWholePng)
{
    if (!UnderX())
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    std::span<const uint8_t> icon = WindowIconPng();
    std::vector<uint8_t> cut(icon.begin(), icon.begin() + icon.size() / 2);
    const std::vector<uint8_t> notPng {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    struct Case {
        const char* name;
        std::span<const uint8_t> png;
        bool set;
    };
    const Case cases[] = {
        {"the embedded icon", icon, true},
        {"half of it",        cut, false},
        {"not a PNG",         notPng, false},
    };
    ASSERT_EQ(SDL_Init(0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.startHidden = true;
        std::string failure;
        std::unique_ptr<AppWindow> window = AppWindow::Create(settings, failure);
        ASSERT_TRUE(window->HasNativeWindow()) << failure;
        EXPECT_EQ(SetWindowIcon(window->Window(), c.png), c.set);
        std::vector<unsigned long> property = ReadIconProperty(window->NativeWindowHandle());
        if (!c.set) {
            EXPECT_TRUE(property.empty());
            continue;
        }
        ASSERT_EQ(property.size(), 2u + 32u * 32u);
        EXPECT_EQ(property[0], 32u);
        EXPECT_EQ(property[1], 32u);
        auto argb = [&property](int x, int y) { return property[2 + size_t(y) * 32 + size_t(x)] & 0xFFFFFFFFul; };
        // Transparent corners, the orange dome and the dark doorway, channels in their places.
        EXPECT_EQ(argb(0, 0) >> 24, 0u);
        EXPECT_EQ(argb(31, 31) >> 24, 0u);
        EXPECT_EQ(argb(16, 10), 0xFFE07020ul);
        EXPECT_EQ(argb(16, 22), 0xFF301810ul);
    }
    SDL_Quit();
}

TEST(AppWindowUnderX, RenderDescriptionFollowsTheWindowAndTheModeCodeItsPresence)
{
    if (!UnderX())
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    ASSERT_EQ(SDL_Init(0), 0);
    {
        WindowSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.startHidden = true;
        std::string failure;
        std::unique_ptr<AppWindow> window = AppWindow::Create(settings, failure);
        ASSERT_TRUE(window->HasNativeWindow()) << failure;
        EXPECT_EQ(window->DisplayModeCode(), 1);

        RenderContextDesc desc;
        ASSERT_TRUE(window->FillDesc(desc));
        EXPECT_EQ(desc.width, 64);
        EXPECT_EQ(desc.height, 48);
        EXPECT_EQ(desc.window, window.get());
        // Unchanged size and the same surface: no change reported, nothing written.
        EXPECT_FALSE(window->FillDesc(desc));
        desc.width = 10;
        EXPECT_TRUE(window->FillDesc(desc));
        EXPECT_EQ(desc.width, 64);
        desc.window = nullptr;
        EXPECT_TRUE(window->FillDesc(desc));
        EXPECT_EQ(desc.window, window.get());
    }
    SDL_Quit();
}

TEST(AppWindowUnderX, DisplayModeIsTheScreenAndItsHalf)
{
    if (!UnderX())
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int screenWidth = DisplayWidth(display, DefaultScreen(display));
    int screenHeight = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);

    ASSERT_EQ(SDL_Init(0), 0);
    {
        std::vector<DisplaySize> modes {{7, 7}};
        EXPECT_FALSE(GetDisplayMode(nullptr, modes));
        EXPECT_EQ(modes.size(), 1u);

        WindowSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.startHidden = true;
        std::string failure;
        std::unique_ptr<AppWindow> window = AppWindow::Create(settings, failure);
        ASSERT_TRUE(window->HasNativeWindow()) << failure;
        ASSERT_TRUE(GetDisplayMode(window->Native().get(), modes));
        // Appended after what the vector held.
        ASSERT_EQ(modes.size(), 3u);
        EXPECT_EQ(modes[1].width, screenWidth);
        EXPECT_EQ(modes[1].height, screenHeight);
        EXPECT_EQ(modes[2].width, screenWidth / 2);
        EXPECT_EQ(modes[2].height, screenHeight / 2);
    }
    SDL_Quit();
}

TEST(AppWindowUnderX, KilnAppWindowHasItsIconAndShowsWhenTheStartupPresentationEnds)
{
    if (!UnderX())
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    ASSERT_EQ(SDL_Init(0), 0);
    {
        KilnApp app;
        StartOptions options;
        options.width = 320;
        options.height = 200;
        options.scale = 2.0f;
        for (const char* word : {"kiln", "27", "1", "35", "http://lobby.example"})
            options.arguments.emplace_back(word);
        ASSERT_TRUE(app.Init(options));
        ASSERT_TRUE(app.HasWindow());
        ASSERT_NE(app.GetNativeWindow(), nullptr);
        EXPECT_EQ(app.GetNativeWindow()->Window(), app.GetWindow()->Window());
        // The render size is the options' size at their scale; the window opens at that size.
        EXPECT_EQ(app.GetWindowSettings().width, 160);
        EXPECT_EQ(app.GetWindowSettings().height, 100);
        SDL_Window* window = app.GetWindow()->Window();
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, 160);
        EXPECT_EQ(height, 100);
        // Without a launcher the start gives the window its icon.
        EXPECT_EQ(ReadIconProperty(app.GetWindow()->NativeWindowHandle()).size(), 2u + 32u * 32u);

        // The window is opened hidden and then shown, as the settings do not ask to keep it
        // hidden; hidden again, it is the end of the start-up presentation that shows it.
        EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN, 0u);
        SDL_HideWindow(window);
        ASSERT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN, 0u);
        EXPECT_TRUE(app.IsTickOnly());
        app.LeaveStartupPresentation();
        EXPECT_FALSE(app.IsTickOnly());
        EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN, 0u);

        app.Shutdown();
        app.DestroyWindow();
        EXPECT_FALSE(app.HasWindow());
        EXPECT_EQ(app.GetNativeWindow(), nullptr);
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
        // Without a native window the mode code tells only whether window mode was asked for.
        EXPECT_EQ(app.GetWindow()->DisplayModeCode(), 2);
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
