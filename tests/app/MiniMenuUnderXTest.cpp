// The application's option menu under a private X server: real clicks, synthesised by xdotool,
// go through SDL, the event pump and the variable store's mouse ring into the menu, whose walk
// option reaches the game stand-in as the walk message. The list a right click opens is drawn
// into the window and read back from the X server, against the picture tools/text_images.py
// composes from the font fixtures for that click (opened_menus.txt).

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

#include "renderer/canvas/CanvasFixture.h"
#include "support/StandIn.h"
#include "text/TextImageSupport.h"

#include "gl/SdlRenderWindow.h"
#include "ui/DrawServices.h"
#include "support/TreePaths.h"

// Google Test comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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

// The application as the menu's tests run it: input, variables and connections, a running
// client whose local player has no rights, its game connection open to the stand-in.
void MiniMenuUnderXConnect(KilnApp& app, const kiln_test::StandIn& game)
{
    ASSERT_TRUE(app.InitInput());
    app.CreateVarStore();
    ASSERT_TRUE(app.CreateConnections());
    app.SetRunning(true);
    app.SubsystemObjects().playerRecords->player = std::make_unique<LocalPlayerInfo>();
    app.SubsystemObjects().playerRecords->player->rights = 0;
    ServerConnection& connection = *app.GetConnections()->Game();
    connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
    for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
        connection.PollConnect(0, 10);
    ASSERT_TRUE(connection.IsConnected());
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
        MiniMenuUnderXConnect(app, game);
        if (HasFatalFailure())
            return;
        LocalPlayerInfo& player = *app.SubsystemObjects().playerRecords->player;
        ServerConnection& connection = *app.GetConnections()->Game();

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

// One scene of opened_menus.txt: where the click lands, the box the list must open in and the
// pointer the picture is drawn with.
struct MiniMenuUnderXOpenedScene {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t background = 0;
    int32_t fontId = -1;
    int32_t clickX = 0;
    int32_t clickY = 0;
    MiniMenu::Rect box {};
    int32_t mouseX = 0;
    int32_t mouseY = 0;
};

std::vector<MiniMenuUnderXOpenedScene> MiniMenuUnderXOpenedScenes()
{
    std::vector<MiniMenuUnderXOpenedScene> scenes;
    std::ifstream in(std::string(KILN_TEXT_IMAGES) + "/opened_menus.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "scene") {
            scenes.emplace_back();
            std::string background;
            words >> scenes.back().name >> scenes.back().width >> scenes.back().height >> background
                >> scenes.back().fontId;
            scenes.back().background = uint32_t(std::stoul(background, nullptr, 0));
        } else if (kind == "click" && !scenes.empty()) {
            words >> scenes.back().clickX >> scenes.back().clickY;
        } else if (kind == "box" && !scenes.empty()) {
            MiniMenu::Rect& box = scenes.back().box;
            words >> box.x >> box.y >> box.width >> box.height;
        } else if (kind == "mouse" && !scenes.empty()) {
            words >> scenes.back().mouseX >> scenes.back().mouseY;
        }
    }
    return scenes;
}

// The window's pixels as the X server shows them, alpha opaque.
test::RgbaImage MiniMenuUnderXShown(unsigned long window, int32_t width, int32_t height)
{
    test::RgbaImage image;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return image;
    XSync(display, False);
    if (XImage* shown = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
        image.width = width;
        image.height = height;
        image.pixels.resize(size_t(width) * size_t(height) * 4);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const unsigned long pixel = XGetPixel(shown, x, y);
                uint8_t* out = &image.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
                out[0] = uint8_t(pixel >> 16);
                out[1] = uint8_t(pixel >> 8);
                out[2] = uint8_t(pixel);
                out[3] = 255;
            }
        }
        XDestroyImage(shown);
    }
    XCloseDisplay(display);
    return image;
}

class MiniMenuUnderXFonts final : public DrawServices {
public:
    Font* GetFont(int32_t id) override { return id == fontId ? font : nullptr; }

    int32_t fontId = -1;
    Font* font = nullptr;
};

// The list a real right click opens is drawn where the click was made, as the composer draws it
// from the font fixtures, with the row under the pointer in the hover colour once the pointer
// moves onto it; a click on that row sends its walk and the next frame shows the window bare.
TEST(MiniMenuUnderX, TheOpenedListIsShownAsComposedAndGoesWithTheChosenRow)
{
    if (!std::getenv("DISPLAY") || !MiniMenuUnderXDriverIs("x11"))
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    if (!MiniMenuUnderXHaveProgram("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    const std::vector<MiniMenuUnderXOpenedScene> scenes = MiniMenuUnderXOpenedScenes();
    ASSERT_EQ(scenes.size(), 2u);
    const MiniMenuUnderXOpenedScene& opened = scenes[0];
    const MiniMenuUnderXOpenedScene& hovered = scenes[1];
    // Both pictures are of one list opened by one click; the second only moves the pointer.
    ASSERT_EQ(opened.clickX, hovered.clickX);
    ASSERT_EQ(opened.clickY, hovered.clickY);
    const int32_t width = opened.width;
    const int32_t height = opened.height;

    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-menu-picture-x-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    const std::string record = (home / "record.txt").string();
    std::ofstream(home / "script.json") << "{\"seed\": null, \"steps\": [{\"expect\": 1, \"timeout\": 60000}]}";
    kiln_test::StandIn game;
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record }));

    test::DriverLeakPause leakPause;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    InputState::Global().Clear();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("kiln menu picture", 0, 0, width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    const unsigned long xWindow = info.info.x11.window;
    const std::string id = std::to_string(xWindow);

    RenderDevice& device = RenderDevice::CreateSingleton();
    {
        SdlRenderWindow renderWindow(window);
        RenderContextDesc desc;
        desc.width = width;
        desc.height = height;
        desc.window = &renderWindow;
        std::string failure;
        std::unique_ptr<RenderContext> made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        RenderContext& context = *made;
        device.SetMainContext(std::move(made));
        ASSERT_TRUE(context.HasWindowSurface());
        PredefinedStates::CreateInstance();
        ClipRect clip;
        DisplayScale scale;
        scale.UpdateFactors(width, height);
        ShaderProgramCache programs;
        test::RecordingEffectHost effectHost;
        ShaderEffectRegistry effects(effectHost);
        effects.Enable(kEffectVertexTransforms2d);
        auto canvas = std::make_unique<Canvas2D>(context, clip, scale, programs, effects);
        ASSERT_TRUE(canvas->Init());
        auto fonts = std::make_unique<test::SceneFonts>();
        FontRef font = fonts->Get(opened.fontId);
        ASSERT_TRUE(font);
        MiniMenuUnderXFonts services;
        services.fontId = opened.fontId;
        services.font = font.Get();

        {
            KilnApp app;
            MiniMenuUnderXConnect(app, game);
            if (HasFatalFailure())
                return;
            ServerConnection& connection = *app.GetConnections()->Game();

            const SharedPtr<FontFace> face = font->FaceRef();
            const int32_t fontId = opened.fontId;
            AppMiniMenu& host = *app.CreateMiniMenu(
                [face, fontId](int32_t asked) { return asked == fontId ? face : SharedPtr<FontFace>(); }, fontId);
            MiniMenu& menu = host.Menu();
            app.SetMode(AppMode::Game);
            VarStore& vars = *app.GetVarStore();

            auto tick = [&] {
                PumpEvents(app);
                app.ResetMiniMenu(true);
                menu.AddWalkOption(3200, 3200, 0);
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
            // One frame as the screen pass draws the list: the window cleared, the menu drawn
            // over it with the pointer where the application last saw it, then presented.
            const uint32_t bg = opened.background;
            auto frame = [&] {
                ASSERT_TRUE(context.BeginFrame());
                glViewport(0, 0, width, height);
                glClearColor(float(bg >> 24) / 255.0f, float((bg >> 16) & 255) / 255.0f, float((bg >> 8) & 255) / 255.0f,
                             1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                canvas->SetClipRect(-1, -1, 0, 0);
                canvas->SetTargetSize(width, height);
                canvas->PushState(DrawState {});
                if (menu.IsOpen())
                    menu.Draw(*canvas, services, vars.mouse.scaledX, vars.mouse.scaledY);
                canvas->PopState();
                canvas->EndFrame();
                context.EndFrame({});
                context.Present();
            };
            // What the X server shows once the presented frame has reached it.
            auto shownMatches = [&](const std::string& name) {
                ::testing::AssertionResult match = ::testing::AssertionFailure();
                for (int attempt = 0; attempt < 40; ++attempt) {
                    match = test::MatchesComposedPicture(KILN_TEXT_IMAGES, name, MiniMenuUnderXShown(xWindow, width, height),
                                                         2);
                    if (match)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                return match;
            };
            auto pointerAt = [&](int32_t x, int32_t y) {
                return tickUntil([&] { return int32_t(vars.mouse.scaledX) == x && int32_t(vars.mouse.scaledY) == y; });
            };
            tick();

            run("xdotool windowfocus --sync " + id + " && xdotool mousemove --sync --window " + id + " "
                + std::to_string(opened.clickX) + " " + std::to_string(opened.clickY));
            ASSERT_TRUE(pointerAt(opened.clickX, opened.clickY));
            run("xdotool click 3");
            ASSERT_TRUE(tickUntil([&] { return menu.IsOpen(); }));
            const MiniMenu::Rect rect = menu.MenuRect();
            EXPECT_EQ(rect.x, opened.box.x);
            EXPECT_EQ(rect.y, opened.box.y);
            EXPECT_EQ(rect.width, opened.box.width);
            EXPECT_EQ(rect.height, opened.box.height);
            frame();
            EXPECT_TRUE(shownMatches(opened.name));

            // The pointer onto the walk's row: that row turns to the hover colour.
            run("xdotool mousemove --sync --window " + id + " " + std::to_string(hovered.mouseX) + " "
                + std::to_string(hovered.mouseY));
            ASSERT_TRUE(pointerAt(hovered.mouseX, hovered.mouseY));
            EXPECT_TRUE(menu.IsOpen());
            frame();
            EXPECT_TRUE(shownMatches(hovered.name));

            // A click on the row sends the walk and closes the list; the next frame is bare.
            run("xdotool click 1");
            EXPECT_TRUE(tickUntil([&] { return ReadLines(record).size() >= 1; }));
            EXPECT_FALSE(menu.IsOpen());
            EXPECT_EQ(ReadLines(record), (std::vector<std::string> { "117 0c00000c00" }));
            frame();
            // Channels further than 2 from the window's background.
            auto offBackground = [&](const test::RgbaImage& image) {
                size_t off = 0;
                for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
                    for (size_t c = 0; c < 3; ++c)
                        off += std::abs(int(image.pixels[i + c]) - int((bg >> (24 - 8 * c)) & 255)) > 2 ? 1 : 0;
                return off;
            };
            test::RgbaImage bare;
            for (int attempt = 0; attempt < 40; ++attempt) {
                bare = MiniMenuUnderXShown(xWindow, width, height);
                if (!bare.pixels.empty() && offBackground(bare) == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_FALSE(bare.pixels.empty());
            EXPECT_EQ(offBackground(bare), 0u) << "channels off the window's background after the choice";

            app.GetConnections()->Game()->Close();
            app.Shutdown();
        }
        services.font = nullptr;
        font = FontRef();
        fonts.reset();
        canvas.reset();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
    }
    RenderDevice::DestroySingleton();

    SDL_DestroyWindow(window);
    SDL_Quit();
    InputState::Global().Clear();
    game.Stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace
} // namespace hvn
