#include "app/SdlFullscreenWindow.h"
#include "app/SettingsDevice.h"

// Google Test comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace hvn {
namespace {

bool FullscreenHaveProgram(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// "Geometry: WxH" of xdotool getwindowgeometry, or an empty string.
std::string WindowGeometry(unsigned long window)
{
    // Bounded: a busy or stuck X server must not hold the test past its CTest time-out.
    std::string command = "timeout 5 xdotool getwindowgeometry " + std::to_string(window) + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            const char* found = std::strstr(line, "Geometry: ");
            if (found) {
                out = found + std::strlen("Geometry: ");
                while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
                    out.pop_back();
            }
        }
        pclose(pipe);
    }
    return out;
}

// A window manager for the private X server: desktop full screen is a request to the window
// manager, which a bare X server ignores. Stopped when the test ends.
class FullscreenWindowManager {
public:
    FullscreenWindowManager()
    {
        m_pid = fork();
        if (m_pid == 0) {
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~FullscreenWindowManager()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        // A manager that ignores the request is killed after two seconds.
        for (int turn = 0; turn < 200; ++turn) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // Waits, at most 20 seconds, until the manager has announced itself on the root window.
    [[nodiscard]] bool WaitUntilRunning() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (std::system("timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};

// Counts the switches the real window makes.
class CountingWindow final : public FullscreenWindow {
public:
    explicit CountingWindow(FullscreenWindow& real) : m_real(real) {}
    std::vector<Size> DisplayModes() const override { return m_real.DisplayModes(); }
    bool IsMarkedFullscreen() const override { return m_real.IsMarkedFullscreen(); }
    void MarkFullscreen(bool fullscreen) override { m_real.MarkFullscreen(fullscreen); }
    bool EnterDesktopFullscreen() override
    {
        ++switches;
        return m_real.EnterDesktopFullscreen();
    }
    void SetWantedSize(const Size& size) override { m_real.SetWantedSize(size); }
    void HandleResize() override { m_real.HandleResize(); }
    int32_t switches = 0;

private:
    FullscreenWindow& m_real;
};

// Run by CTest under a private X server: full-screen window mode on the first drawn frame makes
// the window cover the screen; a saved size no display mode has becomes mode 0's.
TEST(FullscreenUnderX, FirstFrameCoversTheScreen)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || !driver || std::strcmp(driver, "x11") != 0)
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    if (!FullscreenHaveProgram("xdotool") || !FullscreenHaveProgram("openbox") || !FullscreenHaveProgram("xprop"))
        GTEST_SKIP() << "needs xdotool, openbox and xprop";
    FullscreenWindowManager manager;
    ASSERT_TRUE(manager.WaitUntilRunning());

    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Created hidden and mapped here: SDL's own show waits for the map without end, and a map
    // request the manager loses would hold the test until CTest kills it.
    SDL_Window* window = SDL_CreateWindow("kiln full screen", 0, 0, 320, 200, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    const unsigned long xWindow = info.info.x11.window;
    bool shown = false;
    for (int request = 0; request < 3 && !shown; ++request) {
        XMapRaised(info.info.x11.display, xWindow);
        XFlush(info.info.x11.display);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!shown && std::chrono::steady_clock::now() < deadline) {
            SDL_PumpEvents();
            shown = (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0;
            if (!shown)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(shown) << "the window manager never mapped the window";
    SDL_DisplayMode desktop {};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
    const std::string screen = std::to_string(desktop.w) + "x" + std::to_string(desktop.h);

    auto waitForGeometry = [&](const std::string& wanted) {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            SDL_PumpEvents();
            seen = WindowGeometry(xWindow);
            if (seen == wanted)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    };
    EXPECT_EQ(waitForGeometry("320x200"), "320x200");

    SdlOptionWindow mark(window, false);
    SdlFullscreenWindow real(window, mark);
    CountingWindow counted(real);
    const std::vector<FullscreenWindow::Size> modes = real.DisplayModes();
    ASSERT_FALSE(modes.empty());
    FullscreenWindow::Size saved {1234, 567};
    EXPECT_TRUE(ApplyFirstFrameFullscreen(1, kFullscreenWindowMode, saved, counted));
    EXPECT_EQ(saved, modes.front()) << "no mode is 1234 x 567";
    EXPECT_EQ(counted.switches, 1);
    EXPECT_TRUE(mark.IsFullScreen());
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(waitForGeometry(screen), screen);

    // The second frame does not switch again.
    EXPECT_FALSE(ApplyFirstFrameFullscreen(2, kFullscreenWindowMode, saved, counted));
    EXPECT_EQ(counted.switches, 1);

    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace
} // namespace hvn
