// A whole client start against the stand-in archive server with the definition tree: the script
// runner reads the application's own objects through its environment (registry, change queue,
// client variables, graphics settings, window and render resolution), and the registry's font
// list is filled by the font loader the start-up installs.

#include "app/AppHardwareProbe.h"
#include "app/AppInterfaces.h"
#include "app/AppLoginHost.h"
#include "app/AppScriptEnvironment.h"
#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "app/LoadingScreen.h"
#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "core/HeapShared.h"
#include "core/String.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "definitions/ConfigDefinitions.h"
#include "gl/RenderDevice.h"
#include "ui/InterfaceImageSequence.h"
#include "ui/MiniMenu.h"
#include "app/AppMiniMenu.h"
#include "app/AppSpriteGroups.h"
#include "handlers/DestinationMarkers.h"
#include "models/Model.h"
#include "login/LoginBlock.h"
#include "login/WebLinks.h"
#include "renderer/RenderResolution.h"
#include "renderer/RenderStepList.h"
#include "renderer/Renderer.h"
#include "scene/MarkerEntity.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneManager.h"
#include "app/StartupHolders.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptGraphicsHost.h"
#include "settings/GraphicsSettings.h"
#include "settings/HardwareProbe.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "ui/ComponentFactory.h"
#include "vars/ComponentIndex.h"
#include "vars/GroupState.h"
#include "vars/PlayerVarDomain.h"
#include "vars/ValueTable.h"
#include "vars/VarStore.h"

#include "script/ScriptTestSupport.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

class AppScriptEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("kiln-appscriptenv-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        // A real SDL window without a display server, so that the window operations have one.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override
    {
        server.Stop();
        std::error_code ec;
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

    // Starts the client and ticks until the registry is fully loaded; the archive server writes
    // its requests to log when one is named.
    void StartToReadyRegistry(KilnApp& app, const std::string& log = std::string())
    {
        GiveTreeKey();
        std::vector<std::string> serverArguments { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" };
        if (!log.empty()) {
            serverArguments.emplace_back("--log");
            serverArguments.push_back(log);
        }
        ASSERT_TRUE(server.Start("archive_server.py", serverArguments));
        std::string p = std::to_string(server.Port());
        StartOptions options;
        for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1" })
            options.arguments.emplace_back(word);
        for (const char* id : { "41", "42" }) {
            options.arguments.emplace_back(id);
            options.arguments.emplace_back(p.c_str());
        }
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
        ASSERT_NE(app.GetDefinitions(), nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!app.GetDefinitions()->IsFullyLoaded() && std::chrono::steady_clock::now() < deadline) {
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(app.GetDefinitions()->IsFullyLoaded());
    }

    // Runs a body through a runner that reads the application's environment; false when it did
    // not finish.
    bool Run(ScriptEnvironment& environment, const std::string& body)
    {
        harness.runner.SetEnvironment(&environment);
        const uint32_t id = ++nextId;
        const bool finished = harness.Add(id, body + "\nReturn\n") && harness.Finished(harness.Run(id));
        harness.runner.SetEnvironment(nullptr);
        return finished;
    }

    std::filesystem::path home;
    kiln_test::StandIn server;
    kiln_test::ScriptHarness harness;
    uint32_t nextId = 0;
};

} // namespace

TEST_F(AppScriptEnvironmentTest, ScriptsReadTheApplicationsObjectsAndTheRegistryListsItsFonts)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    const Subsystems& s = app.SubsystemObjects();

    // The tree's metric archive has one group (font 0): the loader listed it.
    const ConfigDefinitions& registry = *app.GetDefinitions();
    ASSERT_EQ(registry.Fonts().Size(), 1u);
    EXPECT_NE(registry.Fonts().Find(0), nullptr);

    // The process's font cache answers over that registry until the shutdown takes it away.
    ASSERT_NE(FontCache::Instance(), nullptr);
    EXPECT_FALSE(FontCache::Instance()->GetFont(0)) << "font 0 has no face to draw with";
    EXPECT_FALSE(FontCache::Instance()->GetFont(7)) << "the registry lists no font 7";

    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    ASSERT_NE(dynamic_cast<AppScriptEnvironment*>(&environment), nullptr);
    EXPECT_EQ(environment.Definitions(), app.GetDefinitions());
    ASSERT_NE(s.componentIndex, nullptr);
    EXPECT_EQ(environment.ComponentChanges(), s.componentIndex.get());
    ASSERT_NE(app.GetVarStore(), nullptr);
    EXPECT_EQ(environment.ClientVariables(), &app.GetVarStore()->clientVars);
    EXPECT_EQ(environment.Stats(), &app.GetVarStore()->stats);
    EXPECT_EQ(environment.Language(), int32_t(s.definitionLanguage));

    // The tables runs see by domain id: the group's variables under 9 are the table the group
    // messages write; 1 and 7 belong to a run's subjects, not to the application.
    const auto& appEnvironment = dynamic_cast<const AppScriptEnvironment&>(environment);
    ASSERT_NE(s.groupState, nullptr);
    ASSERT_NE(s.playerVars, nullptr);
    const std::pair<uint32_t, const VarDomain*> domains[] = {
        { 0, s.playerVars.get() }, { 1, nullptr }, { 2, &app.GetVarStore()->clientVars },
        { 6, app.GetVarStore()->ServerTempDomain() }, { 7, nullptr }, { 9, &s.groupState->variables } };
    for (const auto& [id, table] : domains)
        EXPECT_EQ(appEnvironment.RunDomain(id), table) << "domain " << id;

    ScriptGraphicsHost* graphics = environment.Graphics();
    ASSERT_NE(graphics, nullptr);
    GraphicsSettings* settings = app.GetGraphicsSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(graphics->Settings(), settings);

    // The options screen's write (1407) of VSync (index 28, shown one higher than stored) changes
    // the application's settings, and its read (1457) answers the new value.
    auto& vsync = settings->VSync();
    const int32_t stored = vsync.GetValue() == vsync.Min() ? vsync.Max() : vsync.Min();
    ASSERT_TRUE(Run(environment, PushLine(28) + PushLine(stored + 1) + OpLine(1407) + PushLine(28) + OpLine(1457)));
    EXPECT_EQ(vsync.GetValue(), stored);
    EXPECT_EQ(harness.TopInt(), stored + 1);

    // A render target of 500 lines (340) asks the renderer's own resolution for 500 / its scale
    // units.
    ASSERT_NE(s.renderer, nullptr);
    RenderResolution& resolution = s.renderer->Resolution();
    ASSERT_NE(graphics->Resolution(), nullptr);
    ASSERT_EQ(graphics->DisplayValue(), resolution.GetPlatform().units);
    ASSERT_GT(graphics->DisplayValue(), 0);
    ASSERT_TRUE(Run(environment, PushLine(500) + OpLine(340)));
    EXPECT_FLOAT_EQ(resolution.RequestedScale(), 500.0f / float(graphics->DisplayValue()));
    EXPECT_FLOAT_EQ(graphics->Resolution()->Scale(), resolution.RequestedScale());

    // The window operations reach the SDL window when the start opened one (the main context may
    // draw into a pbuffer instead): fitting the rendered area into half of it (92) sets the scale
    // that fits, and the full-screen mark follows SDL's answer.
    SDL_Window* window = app.GetWindow() != nullptr ? app.GetWindow()->Window() : nullptr;
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_EQ(graphics->WindowSize(width, height), window != nullptr);
    if (window == nullptr) {
        EXPECT_FALSE(graphics->SetWindowFullScreen(true));
        EXPECT_FALSE(graphics->IsFullScreen());
    } else {
        ASSERT_GT(width, 0);
        ASSERT_GT(height, 0);
        ASSERT_TRUE(Run(environment, PushLine(width / 2) + PushLine(height / 2) + OpLine(92)));
        EXPECT_FLOAT_EQ(resolution.RequestedScale(),
                        std::min(float(height / 2) / float(height), float(width / 2) / float(width)));
        const bool wasFullScreen = graphics->IsFullScreen();
        const bool switched = graphics->SetWindowFullScreen(!wasFullScreen);
        EXPECT_EQ(graphics->IsFullScreen(), switched ? !wasFullScreen : wasFullScreen);
        const bool sdlFullScreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
        EXPECT_EQ(sdlFullScreen, graphics->IsFullScreen());
    }

    // The download screen's probe operations reach the application's own probe: idle, its
    // progress (711) reads complete; the start (652) sets the five benchmark scenes going.
    ASSERT_NE(app.GetHardwareProbe(), nullptr);
    const HardwareProbe& probe = app.GetHardwareProbe()->Probe();
    ASSERT_EQ(probe.GetState(), HardwareProbe::State::Idle);
    ASSERT_TRUE(Run(environment, OpLine(711)));
    EXPECT_EQ(harness.TopInt(), 100);
    ASSERT_TRUE(Run(environment, OpLine(652) + OpLine(711)));
    EXPECT_EQ(probe.GetState(), HardwareProbe::State::Running);
    EXPECT_EQ(probe.SampleSlotCount(), 5u);
    EXPECT_EQ(probe.PendingSampleCount(), 4u);
    EXPECT_EQ(harness.TopInt(), 0);
    // The shutdown gives back a run still under way.
    app.Shutdown();
    EXPECT_EQ(FontCache::Instance(), nullptr);
}

// The script machine is made in the construction's seventh step and wired in its twelfth, before
// the connections and the login of the thirteenth: its login and connection operations still
// reach the objects made after it, and its cache and runner hear mode changes and keep their
// scripts. The shutdown takes both listeners out of the list with the machine.
TEST_F(AppScriptEnvironmentTest, ScriptsReachTheLoginAndConnectionsMadeAfterThem)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    const auto& log = app.CreationLog();
    ASSERT_GE(log.size(), 13u);
    EXPECT_EQ(log[6], (KilnApp::CreationRecord {7, true}));
    EXPECT_EQ(log[11], (KilnApp::CreationRecord {12, true}));
    ASSERT_NE(app.GetScripts(), nullptr);
    ASSERT_NE(app.GetLogin(), nullptr);
    ASSERT_NE(app.GetConnections(), nullptr);
    const ScriptClientState& client = app.GetScripts()->Environment().Client();
    EXPECT_EQ(client.login, app.GetLogin());
    EXPECT_EQ(client.connections, app.GetConnections());
    ASSERT_NE(app.SubsystemObjects().loginDetails, nullptr);
    EXPECT_EQ(client.clientId, int32_t(app.SubsystemObjects().loginDetails->clientId));

    const size_t listeners = app.ModeListenerCount();
    ASSERT_NE(app.SubsystemObjects().scriptCacheModeLink, nullptr);
    ASSERT_NE(app.SubsystemObjects().scriptRunnerModeLink, nullptr);
    const ScriptEngine* scripts = app.GetScripts();
    app.SetMode(AppMode::Lobby);
    EXPECT_EQ(app.GetScripts(), scripts);
    app.Shutdown();
    EXPECT_EQ(app.SubsystemObjects().scriptCacheModeLink, nullptr);
    EXPECT_EQ(app.ModeListenerCount(), 0u) << listeners << " listeners before the shutdown";
}

// The world view's size (446) is the laid-out size of the world-view component the interfaces'
// last tick named current; -1, -1 while there is none.
TEST_F(AppScriptEnvironmentTest, TheWorldViewSizeIsTheCurrentWorldViewComponents)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(s.interfaces, nullptr);
    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    auto size = [&] {
        EXPECT_TRUE(Run(environment, OpLine(446)));
        return std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount);
    };
    EXPECT_EQ(size(), (std::vector<int32_t> {-1, -1}));
    ComponentPtr view = ComponentFactory::Create(&s.interfaces->Store(), 0, 1337);
    ASSERT_TRUE(view);
    view->computedWidth = view->width = 300;
    view->computedHeight = view->height = 200;
    view->Update(40, 30, false, false, false, 1);
    EXPECT_EQ(size(), (std::vector<int32_t> {300, 200}));
    view.Reset();
    EXPECT_EQ(size(), (std::vector<int32_t> {-1, -1})) << "a view that is gone";
    app.Shutdown();
}

// The menu look (1334) asks the sprite archive for its six images at once, and only for groups
// the archive's index lists: the tree's sprite archive has group 0 alone, so of 1, 2, -1, 300,
// 7 and 0 none but group 0 may reach the server. A group of another archive asked for after the
// look marks the point by which the look's requests were sent.
TEST_F(AppScriptEnvironmentTest, TheMenuLookRequestsOnlySpritesTheArchiveIndexLists)
{
    constexpr int kMenuLookSpriteArchive = 8;
    constexpr int kMenuLookMarkerArchive = 13;
    KilnApp app;
    const std::string log = (home / "archive-requests.log").string();
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app, log));
    ASSERT_NE(app.GetScripts(), nullptr);
    ArchiveStore* store = app.GetArchiveStore();
    ASSERT_NE(store, nullptr);
    ArchiveHandle* marker = app.SubsystemObjects().archiveHandles->Find(kMenuLookMarkerArchive);
    ASSERT_NE(marker, nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    auto requests = [&](int archive) {
        std::vector<int> groups;
        std::ifstream in(log);
        const std::string prefix = "\"event\": \"request\", \"archive\": " + std::to_string(archive) + ", \"group\": ";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(prefix);
            if (at != std::string::npos)
                groups.push_back(std::stoi(line.substr(at + prefix.size())));
        }
        return groups;
    };
    ASSERT_TRUE(requests(kMenuLookMarkerArchive).empty());

    std::string body;
    // Two colours with their transparencies, images 1, 2, -1, 300 and 7, two numbers, image 0.
    for (int32_t v : { 0x123456, 16, 0xABCDEF, 255, 1, 2, -1, 300, 7, 6, 7, 0 })
        body += PushLine(v);
    ASSERT_TRUE(Run(environment, body + OpLine(1334)));
    EXPECT_EQ(store->RequestGroup(*marker, 0, 1, FetchUrgent), ArchiveStatus::Pending);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (requests(kMenuLookMarkerArchive).empty() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(requests(kMenuLookMarkerArchive), (std::vector<int> { 0 }));
    for (int group : requests(kMenuLookSpriteArchive))
        EXPECT_EQ(group, 0) << "a sprite group the index does not list";
    app.Shutdown();
}

// The loading-screen operations read the application's own scene manager and renderer: the
// current scene's loader (1339), and the renderer's stepped work, switched on by 393 and
// advanced by the renderer's frame upkeep (1314).
TEST_F(AppScriptEnvironmentTest, LoadingScreensReadTheScenesLoaderAndTheRenderersSteps)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    ASSERT_NE(s.renderer, nullptr);
    ASSERT_NE(s.sceneManager, nullptr);

    // Before the world there is no current scene, so nothing is loading.
    ASSERT_FALSE(s.sceneManager->GetCurrentScene());
    ASSERT_TRUE(Run(environment, OpLine(1339)));
    EXPECT_EQ(harness.TopInt(), 0);
    const SceneRef& scene = s.sceneManager->CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(scene);
    ASSERT_TRUE(Run(environment, OpLine(1339)));
    EXPECT_EQ(harness.TopInt(), 0) << "a scene without a loader";
    scene->loader = std::make_unique<SceneLoader>();
    scene->loader->SetState(2);
    ASSERT_TRUE(Run(environment, OpLine(1339)));
    EXPECT_EQ(harness.TopInt(), 1);
    scene->loader->SetState(SceneLoader::kLoaded);
    ASSERT_TRUE(Run(environment, OpLine(1339)));
    EXPECT_EQ(harness.TopInt(), 0);

    // The renderer's own list: no steps yet, no progress.
    RenderStepList& steps = s.renderer->Steps();
    ASSERT_NE(environment.RenderSteps(), nullptr);
    ASSERT_TRUE(Run(environment, OpLine(1314)));
    EXPECT_EQ(harness.TopInt(), 0);
    int32_t ran = 0;
    for (int32_t i = 0; i < 3; ++i)
        steps.Add([&ran] { ++ran; });

    // Switched off, the frame upkeep runs nothing.
    s.renderer->Update();
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(Run(environment, PushLine(1) + OpLine(393) + OpLine(1314)));
    EXPECT_TRUE(steps.IsEnabled());
    EXPECT_EQ(harness.TopInt(), 0);
    struct Frame {
        int32_t ran;
        int32_t percent;
    };
    const Frame frames[] = { { 1, 33 }, { 2, 66 }, { 3, 100 }, { 3, 100 } };
    for (const Frame& frame : frames) {
        s.renderer->Update();
        EXPECT_EQ(ran, frame.ran);
        ASSERT_TRUE(Run(environment, OpLine(1314)));
        EXPECT_EQ(harness.TopInt(), frame.percent) << "after " << frame.ran << " steps";
    }
    ASSERT_TRUE(Run(environment, PushLine(2) + OpLine(393)));
    EXPECT_FALSE(steps.IsEnabled());
    app.Shutdown();
}

// 1421 selects a character of the application's character table as the run's subject: one in
// the table answers 1 (and slot 1 holds it for the rest of the run), another index 0.
TEST_F(AppScriptEnvironmentTest, ScriptsSelectCharactersOfTheWorldsTable)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(app.GetScripts(), nullptr);
    ASSERT_NE(s.npcTable, nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    s.npcTable->Insert(12, MakeHeapShared<NonPlayerCharacter>(12));
    ASSERT_TRUE(Run(environment, PushLine(12) + OpLine(1421) + PushLine(13) + OpLine(1421)));
    EXPECT_EQ(std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount),
              (std::vector<int32_t> {1, 0}));
    {
        // Let go before the shutdown (holding a subject past it is the band group test's
        // case).
        const SharedPtr<ScriptSubject> subject = environment.CharacterSubject(12);
        ASSERT_TRUE(subject);
        EXPECT_EQ(subject->Kind(), ScriptSubject::kKindNpc);
        EXPECT_EQ(subject->EntityIndex(), 12);
        EXPECT_FALSE(environment.CharacterSubject(13));
    }
    app.Shutdown();
}

class SubjectReadsNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

// The application's subjects: a character keeps the flag a script sets on it, answers no name
// without a definition, a player is found by its display name among the active players, and
// without a drawn frame a screen position has no view (depth -1).
TEST_F(AppScriptEnvironmentTest, ScriptSubjectsReadTheWorldsCharactersAndPlayers)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(app.GetScripts(), nullptr);
    ASSERT_NE(s.npcTable, nullptr);
    ASSERT_NE(s.playerTable, nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    SubjectReadsNoHighlight highlight;
    {
        SharedPtr<NonPlayerCharacter> npc = MakeHeapShared<NonPlayerCharacter>(12);
        s.npcTable->Insert(12, npc);
        ASSERT_TRUE(Run(environment, PushLine(12) + OpLine(1421) + OpLine(756) + PushLine(1) + OpLine(89) + OpLine(756)
                                         + PushLine(7) + OpLine(493)));
        EXPECT_EQ(std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount),
                  (std::vector<int32_t> {1, 0, 1, 0, 0, -1}));
        EXPECT_EQ(npc->scriptFlag, 1);
        ASSERT_FALSE(Run(environment, PushLine(12) + OpLine(1421) + OpLine(1048))) << "no definition, no name";

        SharedPtr<PlayerCharacter> zed = MakeHeapShared<PlayerCharacter>(300, highlight);
        zed->server.displayName = String("Zed");
        ASSERT_TRUE(s.playerTable->Set(300, zed));
        EXPECT_EQ(environment.FindPlayerByName(String("Zed"), true), -1) << "not in the local list yet";
        s.playerTable->RebuildLists();
        EXPECT_EQ(environment.FindPlayerByName(String("Zed"), true), 300);
        EXPECT_EQ(environment.FindPlayerByName(String("Zed"), false), 300);
        EXPECT_EQ(environment.FindPlayerByName(String("zed"), true), -1);
        const SharedPtr<ScriptSubject> player = environment.PlayerSubject(300);
        ASSERT_TRUE(player);
        EXPECT_EQ(player->Kind(), ScriptSubject::kKindPlayer);
        String text;
        ASSERT_TRUE(player->DisplayText(text));
        EXPECT_EQ(text, "Zed");
        EXPECT_FALSE(player->DefinitionName(text));
        EXPECT_FALSE(environment.PlayerSubject(301));
        s.playerTable->Clear();
    }
    app.Shutdown();
}

// The lobby operations read what the application keeps for them: client parameter 22 as the game
// login hands it over, the value tables the server messages fill, and whether the server-made
// variable domain exists.
TEST_F(AppScriptEnvironmentTest, LobbyScriptsReadParameter22TheValueTablesAndTheServerDomain)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(s.loginHost, nullptr);
    ASSERT_NE(s.handlerContext, nullptr);
    ASSERT_NE(app.GetVarStore(), nullptr);

    ASSERT_TRUE(Run(environment, "PushString \"w22\"\n" + OpLine(1530)));
    EXPECT_EQ(harness.TopInt(), 0);
    s.loginHost->SetParameter22(String("w22"));
    ASSERT_TRUE(Run(environment, "PushString \"w22\"\n" + OpLine(1530)));
    EXPECT_EQ(harness.TopInt(), 1);

    ValueTable table;
    table.Init(9);
    ASSERT_TRUE(s.handlerContext->valueTables.Insert(table, ValueTable::kAppend));
    ASSERT_TRUE(Run(environment, OpLine(295) + PushLine(9) + OpLine(1221)));
    EXPECT_EQ(harness.TopInt(), int32_t(s.handlerContext->valueTables.Count()) - 1);

    app.GetVarStore()->DestroyServerTempDomain();
    ASSERT_TRUE(Run(environment, OpLine(1263)));
    EXPECT_EQ(harness.TopInt(), 0);
    app.GetVarStore()->CreateServerTempDomain();
    ASSERT_TRUE(Run(environment, OpLine(1263)));
    EXPECT_EQ(harness.TopInt(), 1);
    app.Shutdown();
}

// The phrase search of the running client reads the text templates the registry loaded from the
// archive stand-in (the fixture's phrases in both sources): case-blind, "Bob" before "bob", the
// hidden phrase never found, and the results walked with the cursor the search reset.
TEST_F(AppScriptEnvironmentTest, ThePhraseSearchFindsTheRegistrysTemplatesByName)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    struct Case {
        const char* text;
        int32_t source;
        int32_t found;
        std::vector<int32_t> ids;
    };
    const Case cases[] = {
        { "bO", 0, 2, { 2, 0 } },
        { "", 0, 3, { 2, 1, 0 } },
        { "hello ...", 0, 1, { 1 } },
        { "hidden", 0, 0, {} },
        { "BOB", 1, 1, { 0x8000 } },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(environment, "PushString \"" + std::string(c.text) + "\"\n" + PushLine(c.source) + OpLine(1223)));
        EXPECT_EQ(harness.TopInt(), c.found) << c.text;
        std::vector<int32_t> walked;
        for (size_t i = 0; i <= c.ids.size(); ++i) {
            ASSERT_TRUE(Run(environment, OpLine(409)));
            walked.push_back(harness.TopInt());
        }
        std::vector<int32_t> expected = c.ids;
        expected.push_back(-1);
        EXPECT_EQ(walked, expected) << c.text;
    }
    app.Shutdown();
}

// A page the login server names (the account login's, a web page code's) goes to the desktop's
// opener only as a plain web address.
TEST_F(AppScriptEnvironmentTest, TheLoginServersPageGoesToTheCheckedOpener)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(s.loginHost, nullptr);
    std::vector<std::string> opened;
    SetUrlOpener([&](const String& url) {
        opened.emplace_back(url.CStr(), url.Length());
        return 0;
    });
    LoginHost& host = *s.loginHost;
    host.OpenUrl(String("https://www.velmora.com/a?c=1"));
    host.OpenUrl(String("file:///etc/passwd"));
    SetUrlOpener({});
    EXPECT_EQ(opened, std::vector<std::string>({ "https://www.velmora.com/a?c=1" }));
    app.Shutdown();
}

// Op 399 hands the destination markers a sprite id and a model id: ids the archives do not have
// leave an empty model that is never built (its copies are never made) and a sprite the atlas
// keeps waiting for; -1 takes both away, and the shutdown leaves nothing behind.
TEST_F(AppScriptEnvironmentTest, TheMarkerOperationChoosesTheDestinationMarkersSpriteAndModel)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app));
    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    DestinationMarkers* markers = app.GetDestinationMarkers();
    ASSERT_NE(markers, nullptr);
    ASSERT_NE(app.GetSceneManager(), nullptr);
    ASSERT_TRUE(app.GetSceneManager()->CreateScene({}, 0, 0, 3, 3));

    ASSERT_TRUE(Run(environment, PushLine(900000) + PushLine(900001) + OpLine(399)));
    EXPECT_EQ(markers->SpriteId(), 900000);
    EXPECT_EQ(markers->ModelId(), 900001);
    ASSERT_NE(markers->OwnedModel(), nullptr);
    for (int i = 0; i < 20; ++i) {
        app.Tick();
        markers->Update();
    }
    EXPECT_EQ(markers->OwnedModel()->state, ModelState::Empty);
    app.MarkDestinationAtTile(1280, 1280, 0);
    ASSERT_EQ(markers->Count(), 1u) << "the sprite's keyed entry stands for the sprite";
    EXPECT_EQ(markers->At(0).GetModel().Get(), nullptr);

    ASSERT_TRUE(Run(environment, PushLine(-1) + PushLine(-1) + OpLine(399)));
    EXPECT_EQ(markers->SpriteId(), -1);
    EXPECT_EQ(markers->ModelId(), -1);
    EXPECT_EQ(markers->OwnedModel(), nullptr);
    EXPECT_FALSE(markers->GroundSprite());
    app.MarkDestinationAtTile(2304, 1280, 0);
    EXPECT_EQ(markers->Count(), 1u) << "no sprite and no model: no new marker";

    // Held at shutdown: the markers and their sprite go with the application.
    ASSERT_TRUE(Run(environment, PushLine(900000) + PushLine(900001) + OpLine(399)));
    app.Shutdown();
}

// The small client reads and writes reach the application's own objects: the renderer's fixed
// canvas, the device's vendor code, the scene manager's script switch and mode, the option
// menu's value, the image sequence, the login token, and the loading screen's look, whose
// graphics are asked of the sprite archive only where its index lists them.
TEST_F(AppScriptEnvironmentTest, TheSmallClientReadsReachTheApplicationsObjects)
{
    constexpr int kClientStateSpriteArchive = 8;
    KilnApp app;
    const std::string log = (home / "archive-requests.log").string();
    ASSERT_NO_FATAL_FAILURE(StartToReadyRegistry(app, log));
    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(s.renderer, nullptr);
    ASSERT_NE(app.GetSceneManager(), nullptr);
    ASSERT_NE(s.loadingScreenLook, nullptr);
    ASSERT_NE(s.miniMenu, nullptr);

    s.renderer->GetDisplayScale().SetFixedCanvas({ 8, 4, 640, 360 });
    ASSERT_TRUE(Run(environment, OpLine(1166) + OpLine(429) + PushLine(1) + OpLine(1042) + OpLine(335) + PushLine(0)
                                     + OpLine(463) + OpLine(154) + OpLine(426)));
    const int32_t vendor = ScriptGpuVendorCode(RenderDevice::CurrentCaps().vendorText);
    EXPECT_EQ(std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount),
              (std::vector<int32_t> { 8, 4, 640, 360, vendor, 1, 0, 0 }));
    EXPECT_EQ(app.GetSceneManager()->scriptSwitch, 1);
    EXPECT_EQ(app.GetSceneManager()->scriptMode, 2);

    ASSERT_TRUE(Run(environment, PushLine(33) + OpLine(1311) + PushLine(6) + PushLine(0) + PushLine(1) + OpLine(1528)));
    EXPECT_EQ(s.miniMenu->Menu().SelectedValue(), 33);
    ASSERT_NE(s.imageSequence, nullptr);
    EXPECT_EQ(s.imageSequence->selection, 6);
    EXPECT_EQ(InterfaceImageSequence::FramePeriod(), 1);
    EXPECT_TRUE(InterfaceImageSequence::FadeFlag());
    InterfaceImageSequence::ResetSharedValues();

    // Graphics: the minimap's flag sprite (listed), 300 (not) and none.
    const std::array<int32_t, LoadingScreenLook::kValues> look { 1, 2, 3, 4, 5, 6, AppSpriteGroups::kFlagSprite, 300, -1,
                                                                 10, 11 };
    std::string body;
    for (int32_t v : look)
        body += PushLine(v);
    const LoadingScreenLook& kept = *s.loadingScreenLook;
    EXPECT_FALSE(kept.IsCustom());
    ASSERT_TRUE(Run(environment, body + OpLine(1584)));
    EXPECT_TRUE(kept.IsCustom());
    EXPECT_EQ(kept.Values(), look);
    EXPECT_FALSE(kept.Graphic(1)) << "a sprite the archive does not hold";
    EXPECT_FALSE(kept.Graphic(2));
    for (int i = 0; i < 40; ++i) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once its group is in, the same look takes the listed graphic from the sprite cache.
    ASSERT_NE(s.spriteCache, nullptr);
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!kept.Graphic(0) && std::chrono::steady_clock::now() < loaded) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Run(environment, body + OpLine(1584)));
    }
    EXPECT_TRUE(kept.Graphic(0)) << "the flag sprite, whose group the archive holds";
    EXPECT_FALSE(kept.Graphic(1));
    std::ifstream in(log);
    const std::string prefix = "\"event\": \"request\", \"archive\": " + std::to_string(kClientStateSpriteArchive) + ", \"group\": ";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) {
            EXPECT_NE(std::stoi(line.substr(at + prefix.size())), 300) << "a sprite group the index does not list";
        }
    }
    app.Shutdown();
}
