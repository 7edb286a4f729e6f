// The options screen's window and render-scale operations over the application's own window:
// a whole client start under a private X server with a window manager, the scripts run through
// the application's environment, and what they did read back from the X server (xwininfo) and
// from the renderer's render resolution.

#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "renderer/RenderResolution.h"
#include "renderer/Renderer.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptGraphicsHost.h"
#include "settings/GraphicsSettings.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include "script/ScriptTestSupport.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace hvn;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

uint32_t Bits(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool ScriptGraphicsHaveProgram(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

struct Geometry {
    int width = 0;
    int height = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g)
{
    return out << g.width << "x" << g.height;
}

// The width and height xwininfo reports for the root window ("-root") or a window id.
Geometry XwininfoSize(const std::string& which)
{
    Geometry geometry;
    const std::string command = "xwininfo " + which + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            int value = 0;
            if (std::sscanf(line, " Width: %d", &value) == 1)
                geometry.width = value;
            else if (std::sscanf(line, " Height: %d", &value) == 1)
                geometry.height = value;
        }
        pclose(pipe);
    }
    return geometry;
}

// A window manager for the private X server: desktop full screen is a request to the window
// manager, which a bare X server ignores. Stopped after the last test.
class ScriptGraphicsWindowManager {
public:
    ScriptGraphicsWindowManager()
    {
        m_pid = fork();
        if (m_pid == 0) {
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ScriptGraphicsWindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ScriptGraphicsWindowManager(const ScriptGraphicsWindowManager&) = delete;
    ScriptGraphicsWindowManager& operator=(const ScriptGraphicsWindowManager&) = delete;
    [[nodiscard]] bool WaitUntilRunning() const
    {
        for (int turn = 0; m_pid > 0 && turn < 500; ++turn) {
            if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};

std::unique_ptr<ScriptGraphicsWindowManager> g_windowManager;

// Runs tools/graphics_op_tables.py with a subcommand on input; its output lines.
std::vector<std::string> GraphicsModel(const std::string& command, const std::string& input)
{
    const std::string data = kiln_test::ScratchPath("graphics-model.txt");
    std::ofstream(data) << input;
    int code = 0;
    const std::string out = kiln_test::RunCommand(
        "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/graphics_op_tables.py " + command + " < " + data,
        code);
    std::remove(data.c_str());
    std::vector<std::string> lines;
    if (code != 0)
        return lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

class ScriptGraphicsUnderX : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        if (!std::getenv("DISPLAY") || !driver || std::strcmp(driver, "x11") != 0)
            GTEST_SKIP() << "needs an X display and the x11 video driver";
        if (!ScriptGraphicsHaveProgram("xwininfo") || !ScriptGraphicsHaveProgram("openbox") || !ScriptGraphicsHaveProgram("xprop"))
            GTEST_SKIP() << "needs xwininfo, openbox and xprop";
        home = std::filesystem::temp_directory_path() / ("kiln-scriptgfx-x-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        // One window manager serves every test: the window's connection does not survive the
        // manager's end and a new one's start within one process.
        if (!g_windowManager)
            g_windowManager = std::make_unique<ScriptGraphicsWindowManager>();
        ASSERT_TRUE(g_windowManager->WaitUntilRunning());
    }
    static void TearDownTestSuite()
    {
        g_windowManager.reset();
    }
    void TearDown() override
    {
        server.Stop();
        std::error_code ec;
        if (!home.empty())
            std::filesystem::remove_all(home, ec);
    }

    void GiveTreeKey()
    {
        std::ifstream keyFile(std::string(KILN_APP_DEFINITION_TREE) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        SettingsStore init;
        init.Open(GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.c_str(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.c_str(), modulus.size()));
        init.Close();
    }

    // Starts the client against the definition tree and ticks until its script engine exists.
    void Start(KilnApp& app)
    {
        GiveTreeKey();
        ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
        const std::string port = std::to_string(server.Port());
        StartOptions options;
        for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1" })
            options.arguments.emplace_back(word);
        for (const char* id : { "41", "42" }) {
            options.arguments.emplace_back(id);
            options.arguments.emplace_back(port.c_str());
        }
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((app.GetDefinitions() == nullptr || !app.GetDefinitions()->IsFullyLoaded())
               && std::chrono::steady_clock::now() < deadline) {
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(app.GetScripts(), nullptr);
        ASSERT_NE(app.GetWindow(), nullptr);
        ASSERT_NE(app.GetWindow()->Window(), nullptr) << "the start opened no SDL window";
    }

    // Runs a body through the application's environment; false when it did not finish.
    bool Run(ScriptEnvironment& environment, const std::string& body)
    {
        harness.runner.SetEnvironment(&environment);
        const uint32_t id = ++nextId;
        const bool finished = harness.Add(id, body + "\nReturn\n") && harness.Finished(harness.Run(id));
        harness.runner.SetEnvironment(nullptr);
        return finished;
    }
    std::vector<int32_t> Ints() const
    {
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }

    // Pumps the window's events until xwininfo reports the wanted size; the last size seen.
    Geometry WaitForWindowSize(unsigned long window, const std::function<bool(const Geometry&)>& wanted)
    {
        const std::string which = "-id " + std::to_string(window);
        Geometry seen;
        for (int turn = 0; turn < 300; ++turn) {
            SDL_PumpEvents();
            seen = XwininfoSize(which);
            if (wanted(seen))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // SDL's own idea of the size follows its events.
        SDL_PumpEvents();
        return seen;
    }

    std::filesystem::path home;
    kiln_test::StandIn server;
    kiln_test::ScriptHarness harness;
    uint32_t nextId = 0;
};

} // namespace

TEST_F(ScriptGraphicsUnderX, DisplayModesAndFullScreenFollowTheRealWindow)
{
    const Geometry desktop = XwininfoSize("-root");
    ASSERT_GT(desktop.width, 0);
    ASSERT_GT(desktop.height, 0);

    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    ScriptGraphicsHost* graphics = environment.Graphics();
    ASSERT_NE(graphics, nullptr);
    GraphicsSettings* settings = app.GetGraphicsSettings();
    ASSERT_NE(settings, nullptr);
    SDL_Window* window = app.GetWindow()->Window();
    const unsigned long xWindow = app.GetWindow()->NativeWindowHandle();
    auto& mode = settings->WindowMode();

    // Start windowed in the resizable mode, smaller than the screen.
    ASSERT_TRUE(Run(environment, PushLine(2) + OpLine(1108)));
    EXPECT_EQ(mode.GetValue(), 2);
    SDL_SetWindowSize(window, 400, 300);
    const Geometry windowed { 400, 300 };
    ASSERT_EQ(WaitForWindowSize(xWindow, [&](const Geometry& g) { return g == windowed; }), windowed);
    ASSERT_FALSE(graphics->IsFullScreen());

    // The list is the desktop and its half: two entries; an index past it reads 0 x 0.
    ASSERT_TRUE(Run(environment, OpLine(183) + PushLine(0) + OpLine(457) + PushLine(1) + OpLine(457) + PushLine(2) + OpLine(457)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 2, desktop.width, desktop.height, desktop.width / 2, desktop.height / 2, 0, 0 }));

    // A full-screen size the list lacks becomes the desktop's; the window covers the screen.
    ASSERT_TRUE(Run(environment, PushLine(1000) + PushLine(700) + OpLine(524) + OpLine(105)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 1, 0 }));
    EXPECT_EQ(mode.GetValue(), 3);
    EXPECT_EQ(mode.FullScreenWidth(), desktop.width);
    EXPECT_EQ(mode.FullScreenHeight(), desktop.height);
    EXPECT_TRUE(graphics->IsFullScreen());
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, uint32_t(SDL_WINDOW_FULLSCREEN_DESKTOP));
    EXPECT_EQ(WaitForWindowSize(xWindow, [&](const Geometry& g) { return g == desktop; }), desktop);
    // While full screen the mode reads 3 whatever the option holds.
    ASSERT_TRUE(Run(environment, OpLine(674)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 3 });

    // Asking for full screen through the window-mode operation changes nothing.
    ASSERT_TRUE(Run(environment, PushLine(3) + OpLine(1108)));
    EXPECT_TRUE(graphics->IsFullScreen());
    EXPECT_EQ(mode.GetValue(), 3);
    EXPECT_EQ(XwininfoSize("-id " + std::to_string(xWindow)), desktop);

    // Mode 1 leaves full screen: the window gives the screen back.
    ASSERT_TRUE(Run(environment, PushLine(1) + OpLine(1108)));
    EXPECT_FALSE(graphics->IsFullScreen());
    EXPECT_EQ(mode.GetValue(), 1);
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
    const Geometry left = WaitForWindowSize(xWindow, [&](const Geometry& g) { return g.width > 0 && !(g == desktop); });
    EXPECT_NE(left, desktop);
    ASSERT_TRUE(Run(environment, OpLine(674)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 1 });

    // An option that cannot take full screen: 0 is pushed, the old mode and the window stay.
    mode.LimitMax(2);
    ASSERT_TRUE(Run(environment, PushLine(desktop.width / 2) + PushLine(desktop.height / 2) + OpLine(524)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 0 });
    EXPECT_EQ(mode.GetValue(), 1);
    EXPECT_FALSE(graphics->IsFullScreen());
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SDL_PumpEvents();
    EXPECT_EQ(XwininfoSize("-id " + std::to_string(xWindow)), left);

    app.Shutdown();
}

TEST_F(ScriptGraphicsUnderX, RenderScaleOperationsReadTheRealWindowSize)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    ScriptGraphicsHost* graphics = environment.Graphics();
    ASSERT_NE(graphics, nullptr);
    ASSERT_NE(app.SubsystemObjects().renderer, nullptr);
    RenderResolution& resolution = app.SubsystemObjects().renderer->Resolution();
    SDL_Window* window = app.GetWindow()->Window();
    const unsigned long xWindow = app.GetWindow()->NativeWindowHandle();
    const int32_t display = graphics->DisplayValue();
    ASSERT_GT(display, 0);
    const float factor = graphics->DisplayFactor();

    // Window sizes of both sides of the widest aspect the automatic target keeps at 600 lines.
    const Geometry sizes[] = { { 640, 480 }, { 1000, 333 }, { 777, 555 } };
    for (const Geometry& size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        SDL_SetWindowSize(window, size.width, size.height);
        ASSERT_EQ(WaitForWindowSize(xWindow, [&](const Geometry& g) { return g == size; }), size);
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_TRUE(graphics->WindowSize(width, height));
        ASSERT_EQ((Geometry { width, height }), size) << "SDL has not caught up with the window";

        // 92 and 1517 fit an area into the window; the model computes in single precision.
        struct Fit {
            int32_t opcode, width, height;
        };
        const Fit fits[] = { { 92, size.width / 2, size.height / 3 }, { 1517, 333, 250 } };
        std::string input;
        for (const Fit& fit : fits)
            input += std::to_string(fit.width) + " " + std::to_string(fit.height) + " " + std::to_string(size.width) + " "
                + std::to_string(size.height) + "\n";
        const std::vector<std::string> expected = GraphicsModel("scale", input);
        ASSERT_EQ(expected.size(), std::size(fits));
        for (size_t i = 0; i < std::size(fits); ++i) {
            ASSERT_TRUE(Run(environment, PushLine(fits[i].width) + PushLine(fits[i].height) + OpLine(fits[i].opcode)));
            EXPECT_EQ(std::to_string(Bits(resolution.RequestedScale())), expected[i]) << fits[i].opcode;
        }

        // 340 below 1: the automatic target of the window's aspect.
        std::ostringstream line;
        line << std::setprecision(9) << 0 << " " << display << " " << factor << " " << size.width << " " << size.height << "\n";
        const std::vector<std::string> target = GraphicsModel("target", line.str());
        ASSERT_EQ(target.size(), 1u);
        std::istringstream words(target[0]);
        std::string kind;
        int32_t lines = 0;
        std::string bits;
        words >> kind >> lines >> bits;
        ASSERT_EQ(kind, "auto");
        ASSERT_TRUE(Run(environment, PushLine(0) + OpLine(340)));
        EXPECT_EQ(std::to_string(Bits(resolution.RequestedScale())), bits);
    }
    app.Shutdown();
}
