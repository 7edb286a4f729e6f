// The application's option menu under a private X server: real clicks, synthesised by xdotool,
// go through SDL, the event pump and the variable store's mouse ring into the menu, whose walk
// option reaches the game stand-in as the walk message.

#include "app/AppMiniMenu.h"
#include "app/EventPump.h"
#include "app/KilnApp.h"
#include "core/InputState.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "text/FontFace.h"
#include "vars/VarStore.h"

#include "support/StandIn.h"

// Google Test comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace hvn {
namespace {

constexpr int32_t kLineHeight = 15;

bool MiniMenuUnderXHaveProgram(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool MiniMenuUnderXDriverIs(const char* name)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::strcmp(driver, name) == 0;
}

// Every glyph advances 7 pixels; lines are kLineHeight high.
SharedPtr<FontFace> MiniMenuUnderXEvenFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    face->lineHeight = kLineHeight;
    for (auto& m : face->metrics) {
        m.width = 7;
        m.height = 10;
        m.advance = 7;
    }
    return face;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TEST(MiniMenuUnderX, ClicksPerformTheWalkOptionOrOpenTheListAndAChoiceWalks)
{
    if (!std::getenv("DISPLAY") || !MiniMenuUnderXDriverIs("x11"))
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    if (!MiniMenuUnderXHaveProgram("xdotool"))
        GTEST_SKIP() << "needs xdotool";

    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-menu-x-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    const std::string record = (home / "record.txt").string();
    std::ofstream(home / "script.json") << "{\"seed\": null, \"steps\": [{\"expect\": 4, \"timeout\": 60000}]}";
    kiln_test::StandIn game;
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record }));

    InputState::Global().Clear();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("kiln menu", 0, 0, 400, 300, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    const std::string id = std::to_string(info.info.x11.window);

    {
        KilnApp app;
        ASSERT_TRUE(app.InitInput());
        app.CreateVarStore();
        ASSERT_TRUE(app.CreateConnections());
        app.SetRunning(true);
        app.SubsystemObjects().playerRecords->player = std::make_unique<LocalPlayerInfo>();
        LocalPlayerInfo& player = *app.SubsystemObjects().playerRecords->player;
        player.rights = 0;
        ServerConnection& connection = *app.GetConnections()->Game();
        connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
        for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
            connection.PollConnect(0, 10);
        ASSERT_TRUE(connection.IsConnected());

        const SharedPtr<FontFace> face = MiniMenuUnderXEvenFace();
        AppMiniMenu& host = *app.CreateMiniMenu([&](int32_t fontId) { return fontId == 3 ? face : SharedPtr<FontFace>(); }, 3);
        MiniMenu& menu = host.Menu();
        app.SetMode(AppMode::Game);
        VarStore& vars = *app.GetVarStore();

        // One application tick as far as the menu sees it: a new list, the world's walk option
        // for the tile under the pointer (kind 0 world, 1 minimap), the update, then the press
        // is consumed as the interface step does.
        int32_t walkKind = 0;
        auto tick = [&] {
            PumpEvents(app);
            app.ResetMiniMenu(true);
            menu.AddWalkOption(3200, 3200, walkKind);
            app.UpdateMiniMenu();
            vars.mouse.buttonRing.Skip();
            (void)connection.Flush();
        };
        auto tickUntil = [&](const std::function<bool()>& done) {
            for (int turn = 0; turn < 500 && !done(); ++turn) {
                tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return done();
        };
        auto run = [&](const std::string& command) {
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        };
        tick();

        run("xdotool windowfocus --sync " + id + " && xdotool mousemove --sync --window " + id + " 200 150");
        // A left click performs the top option (the walk) at once.
        run("xdotool click 1");
        EXPECT_TRUE(tickUntil([&] { return ReadLines(record).size() >= 1; }));
        EXPECT_FALSE(menu.IsOpen());
        // The walk marks its tile's centre as the minimap's destination.
        const MinimapState& minimap = app.SubsystemObjects().handlerContext->minimap;
        EXPECT_EQ(minimap.destinationX, 3200 * 512 + 256);
        EXPECT_EQ(minimap.destinationZ, 3200 * 512 + 256);
        EXPECT_EQ(minimap.destinationVariant, 0);
        // With ctrl held the third byte is 1. The keys are the ones held when the tick runs, so
        // they are let go only once the walk has gone.
        run("xdotool keydown ctrl click 1");
        EXPECT_TRUE(tickUntil([&] { return ReadLines(record).size() >= 2; }));
        run("xdotool keyup ctrl");
        tick();

        // A right click opens the list where it was made, Cancel below the walk option.
        run("xdotool click 3");
        EXPECT_TRUE(tickUntil([&] { return menu.IsOpen(); }));
        ASSERT_TRUE(menu.IsOpen());
        EXPECT_TRUE(host.SceneMenuOpen());
        EXPECT_EQ(ReadLines(record).size(), 2u) << "opening the list performs nothing";
        const MiniMenu::Rect rect = menu.MenuRect();
        const int32_t header = kLineHeight + 6;
        EXPECT_EQ(rect.height, 2 * kLineHeight + header);
        EXPECT_EQ(rect.y, 150);
        // A left click on the top row (the walk) performs it and closes the list.
        const int32_t rowX = rect.x + 5;
        const int32_t rowY = rect.y + header + kLineHeight / 2;
        run("xdotool mousemove --sync --window " + id + " " + std::to_string(rowX) + " " + std::to_string(rowY)
            + " click 1");
        EXPECT_TRUE(tickUntil([&] { return ReadLines(record).size() >= 3; }));
        EXPECT_FALSE(menu.IsOpen());
        EXPECT_FALSE(host.SceneMenuOpen());

        // A privileged player holding shift and ctrl teleports instead of walking.
        player.rights = 1;
        run("xdotool keydown shift keydown ctrl click 1");
        EXPECT_TRUE(tickUntil([&] { return host.LastTeleport().count == 1; }));
        run("xdotool keyup ctrl keyup shift");
        tick();
        EXPECT_EQ(host.LastTeleport().tileX, 3200);
        EXPECT_EQ(host.LastTeleport().tileY, 3200);

        // A minimap walk: 115 with the eighteen bytes, the player's position 0 without a scene.
        walkKind = 1;
        run("xdotool click 1");
        EXPECT_TRUE(tickUntil([&] { return ReadLines(record).size() >= 4; }));
        EXPECT_EQ(ReadLines(record), (std::vector<std::string> { "117 0c00000c00", "117 0c00010c00", "117 0c00000c00",
                                                                 "115 0c00000c00ffff000039000059000000003f" }));
        app.GetConnections()->Game()->Close();
        app.Shutdown();
    }

    SDL_DestroyWindow(window);
    SDL_Quit();
    InputState::Global().Clear();
    game.Stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace
} // namespace hvn
