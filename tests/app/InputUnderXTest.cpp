#include "app/EventPump.h"
#include "app/KilnApp.h"
#include "core/InputState.h"
#include "settings/GraphicsSettings.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "vars/VarStore.h"

// Google Test comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

bool InputHaveProgram(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool InputDriverIs(const char* name)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::strcmp(driver, name) == 0;
}

std::vector<int32_t> Keys(EventRing<KeyEvent, 255>& ring, bool characters)
{
    std::vector<int32_t> values;
    KeyEvent event;
    while (ring.Read(event))
        values.push_back(characters ? event.character : event.key);
    return values;
}

// Run by CTest under a private X server: real X input, synthesised by xdotool through the XTEST
// extension, goes through SDL and the event pump into the input records.
TEST(InputUnderX, XdotoolKeysTextMouseAndWheelReachTheRings)
{
    if (!std::getenv("DISPLAY") || !InputDriverIs("x11"))
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    if (!InputHaveProgram("xdotool"))
        GTEST_SKIP() << "needs xdotool";

    InputState::Global().Clear();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("kiln input", 0, 0, 160, 120, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    unsigned long xWindow = info.info.x11.window;
    SDL_StartTextInput();

    {
        KilnApp app;
        ASSERT_TRUE(app.InitInput());
        app.CreateVarStore();
        app.SetRunning(true);
        VarStore& store = *app.GetVarStore();

        // Drains the queue until the records show what was sent, or gives up after a while.
        auto pumpUntil = [&](const std::function<bool()>& done) {
            for (int turn = 0; turn < 500 && !done(); ++turn) {
                PumpEvents(app);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            PumpEvents(app);
        };
        // The window is mapped by now; what SDL queued while mapping it is of no interest.
        PumpEvents(app);

        std::string id = std::to_string(xWindow);
        // On a loaded machine the server may not have mapped the window yet, and focusing an
        // unmapped window fails: try again for a while before anything is sent.
        const std::string focus = "xdotool windowfocus --sync " + id + " 2>/dev/null";
        bool focused = false;
        for (int attempt = 0; attempt < 100 && !focused; ++attempt) {
            focused = std::system(focus.c_str()) == 0;
            if (!focused) {
                PumpEvents(app);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(focused) << focus;
        std::string command = "xdotool mousemove --sync --window " + id
                              + " 20 30 && xdotool click 1 && xdotool click 4 && xdotool click 4 && xdotool click 5"
                              + " && xdotool key a && xdotool type hi";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        pumpUntil([&] { return store.keyboard.characterRing.UnreadCount() >= 3 && store.mouse.wheelTotal == 1.0f; });

        EXPECT_EQ(Keys(store.keyboard.keyRing, false), (std::vector<int32_t> {48, 53, 39}));
        EXPECT_EQ(Keys(store.keyboard.characterRing, true), (std::vector<int32_t> {'a', 'h', 'i'}));
        EXPECT_EQ(store.keyboard.keysHeld, 0);
        EXPECT_EQ(store.mouse.wheelTotal, 1.0f);
        EXPECT_EQ(store.mouse.rawX, 20.0f);
        EXPECT_EQ(store.mouse.rawY, 30.0f);
        ASSERT_EQ(store.mouse.buttonRing.UnreadCount(), 1u);
        EXPECT_EQ(store.mouse.buttonRing.Oldest()->kind, 0);
        EXPECT_EQ(store.mouse.buttonRing.Oldest()->rawX, 20.0f);
        EXPECT_EQ(store.mouse.buttonHeld[0], 0);
        EXPECT_FALSE(InputState::Global().leftHeld);
        EXPECT_EQ(InputState::Global().mouseX, 20.0f);
    }

    SDL_StopTextInput();
    SDL_DestroyWindow(window);
    SDL_Quit();
    InputState::Global().Clear();
}

// The "s" key held while the client starts reaches the input state, and the graphics settings
// made then take their defaults instead of the stored values; the volumes are kept. Without the
// key the stored values load.
TEST(InputUnderX, HoldingSWhileTheClientStartsResetsTheGraphicsSettings)
{
    if (!std::getenv("DISPLAY") || !InputDriverIs("x11"))
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    if (!InputHaveProgram("xdotool"))
        GTEST_SKIP() << "needs xdotool";

    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-safe-start-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    SettingsStore::SetWaitLimit(std::chrono::seconds(60));

    struct Case {
        bool held;
        int32_t brightness;
        int32_t volumeSpeech;
    };
    const Case cases[] = { { false, 4, 9 }, { true, 2, 9 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held ? "s held" : "no key held");
        std::error_code ignored;
        std::filesystem::remove_all(home / "Halvern", ignored);
        {
            SettingsStore config;
            config.Open(GameById(0).displayName, 1, "Config");
            config.WaitLoaded();
            ASSERT_TRUE(config.SetInt("Version", GraphicsSettings::kRecordVersion));
            ASSERT_TRUE(config.SetInt("Brightness", 4));
            ASSERT_TRUE(config.SetInt("VolumeSpeech", 9));
            config.Close();
        }
        InputState::Global().Clear();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* window = SDL_CreateWindow("kiln safe start", 0, 0, 160, 120, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
        {
            KilnApp app;
            ASSERT_TRUE(app.InitInput());
            app.SetRunning(true);
            PumpEvents(app);
            const std::string focus = "xdotool windowfocus --sync " + std::to_string(info.info.x11.window) + " 2>/dev/null";
            bool focused = false;
            for (int attempt = 0; attempt < 100 && !focused; ++attempt) {
                focused = std::system(focus.c_str()) == 0;
                if (!focused) {
                    PumpEvents(app);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            ASSERT_TRUE(focused) << focus;
            // The key goes down once the window has the focus: SDL learns of keys held before
            // that only for modifiers, and the X server repeats no key that XTEST holds.
            if (c.held) {
                ASSERT_EQ(std::system("xdotool keydown s"), 0);
            }
            // Without the key, a few turns let anything stray in.
            for (int turn = 0; turn < (c.held ? 500 : 20) && IsKeyDown(SDLK_s) != c.held; ++turn) {
                PumpEvents(app);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(IsKeyDown(SDLK_s), c.held);

            app.CreateGraphicsSettings();
            GraphicsSettings* settings = app.GetGraphicsSettings();
            ASSERT_NE(settings, nullptr);
            settings->Store().WaitLoaded();
            ASSERT_TRUE(settings->Store().IsLoaded());
            EXPECT_EQ(settings->Brightness().GetValue(), c.brightness);
            EXPECT_EQ(settings->VolumeSpeech().GetValue(), c.volumeSpeech);
            app.Shutdown();
        }
        if (c.held) {
            EXPECT_EQ(std::system("xdotool keyup s"), 0);
        }
        SDL_DestroyWindow(window);
        SDL_Quit();
        InputState::Global().Clear();
    }
    SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

} // namespace
} // namespace hvn
