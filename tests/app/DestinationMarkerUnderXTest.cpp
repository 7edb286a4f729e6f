// The destination marker under a private X server: a real click, synthesised by xdotool, goes
// through SDL, the event pump and the option menu; the walk it performs reaches the game stand-in
// and marks its tile: the minimap keeps the tile centre and one marker entity (kind 13) with its
// model copy stands there under the current scene's root.

#include "app/AppMiniMenu.h"
#include "app/EventPump.h"
#include "app/KilnApp.h"
#include "core/InputState.h"
#include "handlers/DestinationMarkers.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "models/Model.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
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

// Asks the shell whether `name` resolves to a command; only the exit status counts, as the output
// is discarded. The name is pasted in unquoted, so pass a plain program name.
bool DestinationMarkerHaveProgram(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Reads the environment instead of asking SDL, so it can be called before SDL_Init. An unset
// variable counts as no match.
bool DestinationMarkerDriverIs(const char* name)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::strcmp(driver, name) == 0;
}

// Builds a face in memory, with no font file. Each glyph advances by 7, so text width depends only
// on the number of characters.
SharedPtr<FontFace> DestinationMarkerEvenFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    face->lineHeight = 15;
    for (auto& m : face->metrics) {
        m.width = 7;
        m.height = 10;
        m.advance = 7;
    }
    return face;
}

// A file that does not exist yet gives 0, because the first getline on the unopened stream fails.
// That lets the test poll the record before the server has written it.
size_t LineCount(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    size_t count = 0;
    while (std::getline(in, line))
        ++count;
    return count;
}

TEST(DestinationMarkerUnderX, AClickedWalkMarksItsTileInTheScene)
{
    // Both skips come before anything is created, so a skipped run leaves nothing to tear down.
    if (!std::getenv("DISPLAY") || !DestinationMarkerDriverIs("x11"))
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    if (!DestinationMarkerHaveProgram("xdotool"))
        GTEST_SKIP() << "needs xdotool";

    // The process id keeps the scratch directories of test processes running at the same time
    // apart.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-marker-x-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    const std::string record = (home / "record.txt").string();
    std::ofstream(home / "script.json") << "{\"seed\": null, \"steps\": [{\"expect\": 1, \"timeout\": 60000}]}";
    kiln_test::StandIn game;
    ASSERT_TRUE(game.Start("game_server.py", {"--script", (home / "script.json").string(), "--record", record}));

    InputState::Global().Clear();
    // The pools are acquired before the first scene node is made and released only after the app's
    // block below has ended.
    ASSERT_TRUE(SceneNodePools::Acquire());
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("kiln marker", 0, 0, 400, 300, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    // SDL reads this version to learn which layout of the struct the caller was built with, so it
    // must be filled in before the call.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    // The x11 member of the union is the valid one because the driver was checked at the top.
    // xdotool takes the id as decimal text.
    const std::string id = std::to_string(info.info.x11.window);

    {
        // The inner block destroys the app while the window, SDL and the node pools still exist.
        KilnApp app;
        ASSERT_TRUE(app.InitInput());
        app.CreateVarStore();
        ASSERT_TRUE(app.CreateConnections());
        app.SetRunning(true);
        app.SubsystemObjects().playerRecords->player = std::make_unique<LocalPlayerInfo>();
        app.SubsystemObjects().playerRecords->player->rights = 0;
        ServerConnection& connection = *app.GetConnections()->Game();
        connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
        // The wait is bounded, so a server that does not answer fails the assertion below instead
        // of hanging the test.
        for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
            connection.PollConnect(0, 10);
        ASSERT_TRUE(connection.IsConnected());

        // The current scene, and the marker's sprite and drawable model as op 399 would set them.
        app.CreateSceneManager();
        const SceneRef scene = app.GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
        ASSERT_TRUE(scene);
        app.CreateDestinationMarkers();
        DestinationMarkers& markers = *app.GetDestinationMarkers();
        markers.SetSpriteAndModel(-1, 12);
        ASSERT_NE(markers.OwnedModel(), nullptr);
        // State and bounds are set by hand, so the test needs no model data: a box 128 wide and
        // deep, centred on the origin, with its base at height 0.
        markers.OwnedModel()->state = ModelState::Finalised;
        markers.OwnedModel()->bounds.min = Vector4f {-64.0f, 0.0f, -64.0f, 0.0f};
        markers.OwnedModel()->bounds.max = Vector4f {64.0f, 16.0f, 64.0f, 0.0f};

        const SharedPtr<FontFace> face = DestinationMarkerEvenFace();
        // The lookup answers for font 3 alone, the same id that is passed as the last argument.
        AppMiniMenu& host =
            *app.CreateMiniMenu([&](int32_t fontId) { return fontId == 3 ? face : SharedPtr<FontFace>(); }, 3);
        MiniMenu& menu = host.Menu();
        app.SetMode(AppMode::Game);
        VarStore& vars = *app.GetVarStore();
        // One turn of the loop, in an order that matters: events are pumped first, the walk option
        // is put back after the reset, and the menu updates before the button ring is skipped, so
        // a press from this turn is still unread when the menu runs. The flush comes last to send
        // what the turn queued.
        auto tick = [&] {
            PumpEvents(app);
            app.ResetMiniMenu(true);
            menu.AddWalkOption(3200, 3201, 0);
            app.UpdateMiniMenu();
            vars.mouse.buttonRing.Skip();
            app.UpdateDestinationMarkers();
            (void)connection.Flush();
        };
        // A failed ASSERT leaves only this lambda, not the test, so later steps still run.
        auto run = [&](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
        // A turn without a click is the baseline: merely offering the walk option must not create
        // a marker.
        tick();
        EXPECT_EQ(scene->Root()->ChildCount(), 0u);

        // The --sync flags wait until focus and pointer have really changed, so the click cannot
        // overtake them. The point 200, 150 is the middle of the 400 x 300 window.
        run("xdotool windowfocus --sync " + id + " && xdotool mousemove --sync --window " + id + " 200 150");
        run("xdotool click 1");
        // The click arrives through the X server at some later time, so turns go on until the
        // record has a line, with at least 5 seconds of pauses (500 x 10 ms) before giving up.
        for (int turn = 0; turn < 500 && LineCount(record) < 1; ++turn) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(LineCount(record), 1u) << "the walk reached the server";

        // A tile is 512 units wide and 256 reaches its centre: x is 1638656 and z is 1639168. Both
        // are whole numbers below 2^24, so a float holds them exactly and the equality checks are
        // sound.
        const float x = 3200.0f * 512.0f + 256.0f;
        const float z = 3201.0f * 512.0f + 256.0f;
        const MinimapState& minimap = app.SubsystemObjects().handlerContext->minimap;
        EXPECT_EQ(minimap.destinationX, int32_t(x));
        EXPECT_EQ(minimap.destinationZ, int32_t(z));
        ASSERT_EQ(markers.Count(), 1u);
        ASSERT_EQ(scene->Root()->ChildCount(), 1u);
        const MarkerEntity& marker = markers.At(0);
        EXPECT_EQ(marker.Kind(), int32_t(EntityKind::Marker));
        EXPECT_EQ(marker.Node()->parent, scene->Root());
        EXPECT_EQ(marker.Node()->localPosition, (Vector3f {x, 0.0f, z}));
        // No ground is loaded there: the copy stands upright at the tile centre.
        ASSERT_NE(marker.GetModel().Get(), nullptr);
        const float* m = marker.GetModel()->worldMatrix.m;
        EXPECT_NEAR(m[0], 1.0f, 1e-4f);
        EXPECT_NEAR(m[5], 1.0f, 1e-4f);
        // Elements 12 and 14 hold the x and z translation. Floats of this size are 0.125 apart, so
        // the tolerance in effect demands the exact value.
        EXPECT_NEAR(m[12], x, 1e-4f);
        EXPECT_NEAR(m[14], z, 1e-4f);

        app.GetConnections()->Game()->Close();
        app.Shutdown();
    }

    SDL_DestroyWindow(window);
    SDL_Quit();
    SceneNodePools::Release();
    InputState::Global().Clear();
    game.Stop();
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace
} // namespace hvn
