// A whole client start against the stand-in archive server with definition archives of every
// type: the tick builds the definition registry to its ready state, its loader tasks fill the
// registry's tables, and the loading progress rises to the definitions' share.

#include "app/AppGraphicsTargets.h"
#include "app/AppInterfaces.h"
#include "app/AppMiniMenu.h"
#include "app/AppPlayerServices.h"
#include "app/KilnApp.h"
#include "app/LoadingScreen.h"
#include "app/LoadingScreenMode.h"
#include "ui/DecodedInterface.h"
#include "vars/StatTable.h"
#include "vars/VarStore.h"
#include "vars/WorldMapAreaList.h"
#include "archive/ArchiveStore.h"
#include "core/PacketBuffer.h"
#include "core/HeapShared.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/GlobalRecords.h"
#include "definitions/ResourceCaches.h"
#include "gl/RenderDevice.h"
#include "handlers/HandlerContext.h"
#include "handlers/RegistryCharacterServices.h"
#include "net/MessageTables.h"
#include "scene/AppearanceBody.h"
#include "scene/SceneManager.h"
#include "settings/GraphicsSettings.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "text/Markup.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"
#include "textures/sprites/SpriteRef.h"

#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

class KilnAppDefinitionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("kiln-appdefs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        server.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // The tree's signing key, given as a deployment gives it: through the "init" settings.
    void GiveTreeKey(const std::string& tree = KILN_APP_DEFINITION_TREE)
    {
        std::ifstream keyFile(tree + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        SettingsStore init;
        init.Open(GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.c_str(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.c_str(), modulus.size()));
        init.Close();
    }

    void StartApp(KilnApp& app, int port, std::vector<std::string> extra = {})
    {
        std::string p = std::to_string(port);
        StartOptions options;
        for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1" })
            options.arguments.emplace_back(word);
        for (const std::string& word : extra)
            options.arguments.emplace_back(word.c_str());
        for (const char* id : { "41", "42" }) {
            options.arguments.emplace_back(id);
            options.arguments.emplace_back(p.c_str());
        }
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
        ASSERT_NE(app.GetDefinitions(), nullptr);
    }

    std::filesystem::path home;
    kiln_test::StandIn server;
};

} // namespace

TEST_F(KilnAppDefinitionsTest, StartReachesAReadyRegistry)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    ConfigDefinitions& definitions = *app.GetDefinitions();

    // Every tick's state, and the progress the loading screen was given.
    std::vector<uint32_t> states;
    std::vector<float> progress;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(definitions.IsFullyLoaded()) && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        if (states.empty() || states.back() != uint32_t(definitions.GetState()))
            states.push_back(uint32_t(definitions.GetState()));
        // The loading screen takes each tick's progress until it closes with the registry ready.
        if (const LoadingScreen* screen = app.GetLoadingScreen())
            progress.push_back(screen->progress);
        else
            progress.push_back(definitions.LoadingPercent());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(definitions.IsFullyLoaded()) << "state " << uint32_t(definitions.GetState());
    EXPECT_EQ(states.back(), 4u);
    for (size_t i = 1; i < states.size(); ++i)
        EXPECT_LT(states[i - 1], states[i]) << "the registry only moves forward";

    // Every type with a record class got its manager; the tasks' tables hold the archives.
    EXPECT_EQ(definitions.TaskCount(), 0u);
    for (uint32_t type : { 1u, 3u, 9u, 10u, 11u, 12u, 13u, 26u, 29u, 33u, 34u, 35u, 46u, 72u, 76u, 77u, 83u })
        EXPECT_NE(definitions.Manager(type), nullptr) << type;
    ASSERT_EQ(definitions.ScriptFiles().size(), 4u);
    EXPECT_EQ(std::string(definitions.ScriptFiles()[3].begin(), definitions.ScriptFiles()[3].end()), "script-3");
    const ConfigDefinitions::FileTable* table = definitions.FileTableOf(49);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->size(), 3u);
    ASSERT_EQ((*table)[0].size(), 2u);
    EXPECT_EQ(std::string((*table)[0][1].begin(), (*table)[0][1].end()), "a49-0-1");
    ASSERT_EQ(definitions.AttributeNodes().Size(), 2u);
    EXPECT_EQ(definitions.AttributeNodes().Find(2)->Get()->Parent()->Id(), 1);
    ASSERT_NE(definitions.GetGlobalRecord9(), nullptr);
    EXPECT_EQ(definitions.GetGlobalRecord9()->stats.Size(), 3u);
    EXPECT_EQ(definitions.GetGlobalRecord9()->stats[1].thresholdValue, 200);
    ASSERT_NE(definitions.Globals().record4, nullptr);
    EXPECT_EQ(definitions.Globals().record4->value, 77);

    // The progress rises to the definitions' whole share and never falls on the way.
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]) << "tick " << i;
    EXPECT_FLOAT_EQ(progress.back(), 100.0f);
    EXPECT_LT(progress.front(), 100.0f);

    // Ready definitions close the loading screen; the start-up modes then pass to the login
    // screen (this tree has no world map archive, which is reported and not waited for).
    EXPECT_EQ(app.GetLoadingScreen(), nullptr);
    for (int i = 0; i < 500 && app.Mode() != AppMode::LoginScreen; ++i) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_NE(app.GetWorldMapAreas(), nullptr);
    EXPECT_EQ(app.GetWorldMapAreas()->SlotCount(), 0u);

    // The login screen's root interface (5, from archive 28 group 1) loads from the registry's
    // interface records in the same tick: tick-only start-up ends and the root is laid out in
    // the canvas.
    ASSERT_NE(app.GetInterfaces(), nullptr);
    InterfaceManager& interfaces = app.GetInterfaces()->Manager();
    EXPECT_EQ(interfaces.RootInterfaceId(), 5);
    ASSERT_TRUE(interfaces.RootInterface());
    EXPECT_EQ(interfaces.RootInterface()->roots.Size(), 1u);
    EXPECT_FALSE(app.IsTickOnly());
    EXPECT_EQ(app.GetInterfaces()->TickCounterValue(), 0);
    app.Tick();
    EXPECT_EQ(app.GetInterfaces()->TickCounterValue(), 1);
    // A root without records ends as none.
    interfaces.SetRootInterface(6);
    app.Tick();
    EXPECT_EQ(interfaces.RootInterfaceId(), -1);
    app.Shutdown();
}

namespace {

// The body of a server message as tools/server_messages.py encodes it: `call` is the encoder call
// that answers (opcode, body).
std::vector<uint8_t> EncodedBody(const std::string& call)
{
    const std::string command = "/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" + hvn::test::SourceDir() +
                                "/tools\"); import server_messages as m; print(m." + call + "[1].hex())'";
    std::string hex;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            hex.append(chunk, n);
        pclose(pipe);
    }
    std::vector<uint8_t> body;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return body;
}

HandlerStatus PlayBound(int opcode, const std::vector<uint8_t>& body)
{
    PacketBuffer in = PacketBuffer::View(body.data(), body.size());
    return ServerProt().Find(opcode)->handler(in, int(body.size()), nullptr);
}

} // namespace

// The interfaces are made by a start-up step before the one that makes the connections and the
// handlers' context: the interface messages must still reach the manager the start-up made. In
// game, the root the server sets (87) is loaded on the next tick, and an opening message waits
// for it.
// The registry hears of the render device: a reset of the device (asked for as a failed swap
// asks, and run by the next frame) and the release at shutdown each empty the managers' caches of
// derived resources, which hold objects of the device.
TEST_F(KilnAppDefinitionsTest, DeviceResetAndReleaseEmptyTheRegistrysResourceCaches)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    ConfigDefinitions& definitions = *app.GetDefinitions();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Frames are drawn (and a reset run) once start-up has left for the login screen.
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_TRUE(definitions.IsFullyLoaded());
    ASSERT_FALSE(app.IsTickOnly());
    RenderDevice* device = RenderDevice::Get();
    ASSERT_NE(device, nullptr);
    DefinitionTypeManager* models = definitions.Manager(9);
    ASSERT_NE(models, nullptr);
    ASSERT_FALSE(models->FrontEnd().resources.empty());
    ResourceCache& cache = *models->FrontEnd().resources[0].cache;
    const auto fill = [&cache] {
        cache.Put(MakeHeapShared<DerivedResource>(), 1);
        cache.Put(MakeHeapShared<DerivedResource>(), 2);
    };

    fill();
    ASSERT_EQ(cache.Size(), 2u);
    // A frame without a reset leaves the cache alone.
    app.Frame(0.016f);
    EXPECT_EQ(cache.Size(), 2u);
    device->RequestReset();
    app.Frame(0.016f);
    EXPECT_EQ(cache.Size(), 0u) << "the reset did not reach the registry";

    fill();
    ASSERT_EQ(cache.Size(), 2u);
    device->ReleaseAllGLObjects();
    EXPECT_EQ(cache.Size(), 0u) << "the release did not reach the registry";
    app.Shutdown();
}

// The sprite cache hears of the render device: a reset (run by the next frame) and the release
// at shutdown let its sprites' atlas entries go and empty the markup icon table's slots; the
// next ask places the same sprite's frames again.
TEST_F(KilnAppDefinitionsTest, DeviceResetAndReleaseLetTheSpriteCachesFramesGo)
{
    // The login tree: its sprite archive holds the screen's emblem, sprite 200.
    GiveTreeKey(KILN_LOGIN_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_LOGIN_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_FALSE(app.IsTickOnly());
    RenderDevice* device = RenderDevice::Get();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(app.SubsystemObjects().spriteCache, nullptr);
    SpriteCache& sprites = *app.SubsystemObjects().spriteCache;
    EXPECT_TRUE(sprites.IsRegistered());

    // The sprite arrives over the connection.
    constexpr int32_t kEmblem = 200;
    SharedPtr<SharedSprite> sprite;
    while (!(sprite = sprites.Load(kEmblem, true)) && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sprite) << "the emblem sprite did not arrive";
    ASSERT_FALSE(sprite->frames.empty());
    ASSERT_TRUE(sprite->frames[0].entry);
    sprites.SetIconSprite(kEmblem);
    MarkupIcons::Replace(std::vector<MarkupIconRecord>(1, MarkupIconRecord {4, 4, sprite->frames[0].entry}));

    app.Frame(0.016f);
    EXPECT_FALSE(sprite->released) << "a frame without a reset keeps the frames";
    device->RequestReset();
    app.Frame(0.016f);
    EXPECT_TRUE(sprite->released) << "the reset did not reach the sprite cache";
    EXPECT_FALSE(sprite->frames[0].entry);
    ASSERT_EQ(MarkupIcons::Table().size(), sprite->frames.size());
    EXPECT_FALSE(MarkupIcons::Table()[0].sprite) << "the icon table was not emptied";

    EXPECT_EQ(sprites.Load(kEmblem, true).Get(), sprite.Get());
    EXPECT_FALSE(sprite->released);
    EXPECT_TRUE(sprite->frames[0].entry);
    device->ReleaseAllGLObjects();
    EXPECT_TRUE(sprite->released) << "the release did not reach the sprite cache";
    MarkupIcons::Replace({});
    app.Shutdown();
}

// The interface atlas hears of the render device through the renderer: a reset drops its pages
// (their textures were the old context's) and queues its keyed sprites, the restore attaches it
// to the sprite archive again, and the next frames place them on a new page. The release at
// shutdown drops the pages and leaves it detached.
TEST_F(KilnAppDefinitionsTest, DeviceResetPlacesTheInterfaceAtlasSpritesAgain)
{
    GiveTreeKey(KILN_LOGIN_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_LOGIN_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_FALSE(app.IsTickOnly());
    RenderDevice* device = RenderDevice::Get();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(app.SubsystemObjects().spriteAtlas, nullptr);
    SpriteAtlas& atlas = *app.SubsystemObjects().spriteAtlas;

    // The emblem, sprite 200, comes over the connection (the ticks) and is placed by the pending
    // step, which the interface pass of each drawn frame runs; the test steps it as well.
    constexpr int64_t kEmblem = 200;
    SpriteRefPtr emblem = atlas.Find(kEmblem);
    ASSERT_TRUE(emblem);
    while (!emblem->IsPlaced() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        atlas.StepPending();
        // The frame carries the placement's upload to the render thread.
        app.Frame(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(emblem->IsPlaced()) << "the emblem sprite was not placed";
    const AtlasRect firstRect = emblem->page->slots[size_t(emblem->slot)].rect;

    // The frame runs the reset, and then its interface pass may place the queued emblem again
    // at once: on a new page, never on the old context's one, which the atlas let go. (The old
    // page is held here so that a new one cannot take its address.)
    SharedPtr<SpriteAtlasPage> oldPage = emblem->page;
    device->RequestReset();
    app.Frame(0.016f);
    EXPECT_TRUE(atlas.IsAttached()) << "the restore did not attach the atlas again";
    EXPECT_NE(emblem->page.Get(), oldPage.Get()) << "the reset kept the old context's page";
    EXPECT_EQ(std::find(atlas.Pages().begin(), atlas.Pages().end(), oldPage), atlas.Pages().end())
        << "the atlas still holds the old context's page";
    EXPECT_TRUE(emblem->IsPlaced() ||
                std::find(atlas.Pending().begin(), atlas.Pending().end(), emblem) != atlas.Pending().end())
        << "the emblem was neither placed again nor queued to be";
    oldPage = SharedPtr<SpriteAtlasPage>();
    while (!emblem->IsPlaced() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        atlas.StepPending();
        // The frame carries the placement's upload to the render thread.
        app.Frame(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(emblem->IsPlaced()) << "the emblem was not placed again after the reset";
    ASSERT_TRUE(emblem->page->texture);
    const AtlasRect& again = emblem->page->slots[size_t(emblem->slot)].rect;
    EXPECT_EQ(again.width, firstRect.width);
    EXPECT_EQ(again.height, firstRect.height);
    // The login screen's own emblem may have asked for the key while this entry waited, and its
    // entry may have been placed first: either way the key is found placed at the same size.
    SpriteRefPtr found = atlas.Find(kEmblem);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->IsPlaced());
    EXPECT_EQ(found->key, kEmblem);
    const AtlasRect& foundRect = found->page->slots[size_t(found->slot)].rect;
    EXPECT_EQ(foundRect.width, firstRect.width);
    EXPECT_EQ(foundRect.height, firstRect.height);
    found = SpriteRefPtr();

    device->ReleaseAllGLObjects();
    EXPECT_FALSE(emblem->IsPlaced()) << "the release did not reach the atlas";
    EXPECT_TRUE(atlas.Pages().empty());
    EXPECT_FALSE(atlas.IsAttached());
    emblem = SpriteRefPtr();
    app.Shutdown();
}

// The option list's icons are sprites of the interface atlas by id: the menu measures an icon
// by its frame's width once the sprite has arrived and draws that placed frame; before that,
// and for no sprite at all, the icon is missing (-1, no frame).
TEST_F(KilnAppDefinitionsTest, OptionIconsAreTheInterfaceAtlasSpritesOnceTheyArrive)
{
    GiveTreeKey(KILN_LOGIN_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_LOGIN_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_FALSE(app.IsTickOnly());
    AppMiniMenu* menu = app.GetMiniMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(app.SubsystemObjects().spriteCache, nullptr);

    EXPECT_EQ(menu->IconWidth(-1), -1);
    EXPECT_FALSE(menu->IconSprite(-1).entry);

    // The login tree's emblem, sprite 200, stands in for an option icon.
    constexpr int32_t kEmblem = 200;
    int32_t width = -1;
    while ((width = menu->IconWidth(kEmblem)) < 0 && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SharedPtr<SharedSprite> sprite = app.SubsystemObjects().spriteCache->Load(kEmblem, true);
    ASSERT_TRUE(sprite) << "the emblem sprite did not arrive";
    ASSERT_FALSE(sprite->frames.empty());
    EXPECT_GT(sprite->frames[0].width, 0);
    EXPECT_EQ(width, sprite->frames[0].width);
    const SpriteFrame icon = menu->IconSprite(kEmblem);
    EXPECT_EQ(icon.entry.Get(), sprite->frames[0].entry.Get()) << "the list draws another frame than it measures";
    EXPECT_EQ(icon.height, sprite->frames[0].height);
    // Through the menu's icon cache, as measuring an option asks.
    EXPECT_EQ(menu->Menu().GetIcon(kEmblem), width);
    EXPECT_TRUE(menu->Menu().IconCached(kEmblem));
    app.Shutdown();
}

TEST_F(KilnAppDefinitionsTest, TheServersRootInterfaceReachesTheManagerInGame)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_NE(app.GetInterfaces(), nullptr);
    ASSERT_NE(app.SubsystemObjects().handlerContext, nullptr);
    InterfaceManager& interfaces = app.GetInterfaces()->Manager();
    const HandlerContext& context = *app.SubsystemObjects().handlerContext;
    EXPECT_EQ(context.interfaces, &interfaces);
    EXPECT_EQ(context.interfaceStore, &app.GetInterfaces()->Store());
    EXPECT_EQ(context.hookRunner, app.GetInterfaces());
    EXPECT_EQ(context.changeLog, &app.GetInterfaces()->Log());

    // Entering the game closes the login screen's root; the server's comes by message.
    app.SetMode(AppMode::Game);
    EXPECT_EQ(interfaces.RootInterfaceId(), -1);
    const std::vector<uint8_t> open = EncodedBody("open_tile_stack_interface(5, 5 << 16, 1, 0, -1, 0, 0)");
    ASSERT_EQ(open.size(), 29u);
    EXPECT_EQ(PlayBound(19, open), HandlerStatus::NotReady) << "no root interface yet";
    const std::vector<uint8_t> root = EncodedBody("set_root_interface(5)");
    ASSERT_EQ(root.size(), 19u);
    EXPECT_EQ(PlayBound(87, root), HandlerStatus::Handled);
    EXPECT_EQ(interfaces.RootInterfaceId(), 5);
    app.Tick();
    ASSERT_TRUE(interfaces.RootInterface());
    EXPECT_EQ(interfaces.RootInterface()->roots.Size(), 1u);
    EXPECT_EQ(PlayBound(19, open), HandlerStatus::Handled) << "the root has loaded";
    EXPECT_TRUE(interfaces.FindLink(5u << 16));
    app.Shutdown();
}

TEST_F(KilnAppDefinitionsTest, TheLocalPlayersStatTableIsBuiltAsStartUpLeavesItsFirstMode)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    VarStore* vars = app.GetVarStore();
    ASSERT_NE(vars, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() == AppMode::Start && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(vars->stats.Count(), 0u) << "built before the definitions were ready";
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(app.Mode(), AppMode::Start);

    // One fresh entry per stat of the stat configuration, each measured by its stat's cap, step
    // and threshold table.
    const StatConfiguration* configuration = app.GetDefinitions()->GetGlobalRecord9();
    ASSERT_NE(configuration, nullptr);
    ASSERT_EQ(vars->stats.Count(), configuration->stats.Size());
    ASSERT_EQ(vars->stats.Count(), 3u);
    for (size_t i = 0; i < vars->stats.Count(); ++i) {
        const StatTableEntry& entry = vars->stats[i];
        const StatEntry& stat = configuration->stats[i];
        ASSERT_NE(entry.type, nullptr) << i;
        EXPECT_FALSE(entry.tenths) << i;
        EXPECT_EQ(entry.experience, 0u) << i;
        EXPECT_EQ(entry.baseLevel, 1) << i;
        EXPECT_EQ(entry.currentLevel, 1) << i;
        EXPECT_EQ(entry.type->maxLevel, int32_t(stat.maximum)) << i;
        EXPECT_EQ(entry.type->baseLevelOffset, stat.step) << i;
        const Vector<uint32_t>& table = configuration->TableOf(stat);
        EXPECT_EQ(entry.type->thresholds, std::vector<uint32_t>(table.begin(), table.end())) << i;
    }
    // Stats 0 and 1 are measured on different tables (the shared default and table 1).
    EXPECT_NE(vars->stats[0].type->thresholds, vars->stats[1].type->thresholds);
    app.Shutdown();
}

namespace {

// The language bytes of the handshakes the stand-in archive server logged, in order.
std::vector<int> HandshakeLanguages(const std::string& log)
{
    std::vector<int> languages;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"event\": \"handshake\"") == std::string::npos)
            continue;
        size_t at = line.find("\"locale\": ");
        if (at != std::string::npos)
            languages.push_back(std::stoi(line.substr(at + 10)));
    }
    return languages;
}

void SetLanguageOption(KilnApp& app, int32_t value)
{
    AppGraphicsTargets& targets = *app.GetGraphicsTargets();
    app.GetGraphicsSettings()->Language().SetValue(value, targets.renderer, targets.effects);
}

} // namespace

// A language chosen on the login screen starts the client over in it: back to mode 0 with the
// loading screen's language picture (kind 5 at stage 4) and nothing else drawn, the archive
// worker connecting again with the new language in its handshake and the definitions built
// anew, then the login screen once more. A choice made while starting is dropped.
TEST_F(KilnAppDefinitionsTest, ALanguageChosenOnTheLoginScreenStartsTheClientOverInIt)
{
    GiveTreeKey();
    const std::string log = (home / "archive.log").string();
    ASSERT_TRUE(server.Start("archive_server.py",
                             { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs", "--log", log }));
    KilnApp app;
    // A test environment: only the live one fetches its configuration page again, from the
    // game's web service.
    StartApp(app, server.Port(), { "25", "1" });
    ASSERT_NE(app.Params().Environment(), nullptr);
    ASSERT_EQ(*app.Params().Environment(), 1);
    VarStore* vars = app.GetVarStore();
    ASSERT_NE(vars, nullptr);
    ASSERT_NE(app.GetGraphicsSettings(), nullptr);
    ASSERT_EQ(app.Params().Language()->id, 0);

    // Asked for during start-up, the change is dropped at the next tick.
    SetLanguageOption(app, 1);
    EXPECT_TRUE(vars->languageReloadRequested);
    EXPECT_EQ(vars->requestedLanguage, 1);
    app.Tick();
    EXPECT_FALSE(vars->languageReloadRequested);
    EXPECT_EQ(app.Params().Language()->id, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_EQ(app.GetLoadingScreen(), nullptr);
    ASSERT_FALSE(app.IsTickOnly());
    ASSERT_EQ(HandshakeLanguages(log), std::vector<int>({ 0 }));
    // A scene of the old language's world, kept by another holder too.
    ASSERT_NE(app.GetSceneManager(), nullptr);
    // A new scene takes its brightness offset from the setting: (value - 2) x 0.25.
    AppGraphicsTargets& targets = *app.GetGraphicsTargets();
    for (const auto& [brightness, offset] : {std::pair {4, 0.5f}, std::pair {0, -0.5f}, std::pair {3, 0.25f}}) {
        app.GetGraphicsSettings()->Brightness().SetValue(brightness, targets.renderer, targets.effects);
        app.GetSceneManager()->environmentRefresh = 0;
        const SceneRef& made = app.GetSceneManager()->CreateScene({}, 0, 0, 2, 2);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->brightnessOffset, offset) << brightness;
        EXPECT_EQ(app.GetSceneManager()->environmentRefresh, 1);
    }
    SceneRef world = app.GetSceneManager()->GetCurrentScene();
    ASSERT_TRUE(world);

    SetLanguageOption(app, 2);
    ASSERT_TRUE(vars->languageReloadRequested);
    EXPECT_EQ(vars->requestedLanguage, 2);
    app.Tick();
    EXPECT_FALSE(vars->languageReloadRequested);
    // Nothing of the old world stays: no current scene, and the kept one is emptied.
    EXPECT_FALSE(app.GetSceneManager()->GetCurrentScene());
    EXPECT_EQ(app.GetSceneManager()->SceneCount(), 0u);
    EXPECT_TRUE(world->Rows().empty());
    EXPECT_EQ(app.Mode(), AppMode::Start);
    EXPECT_TRUE(app.IsTickOnly());
    EXPECT_EQ(app.Params().Language()->id, 2);
    EXPECT_EQ(app.Params().GetInt(ClientParams::kLanguage), 2);
    EXPECT_FALSE(app.GetDefinitions()->IsFullyLoaded());
    const LoadingScreen* screen = app.GetLoadingScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->Kind(), 5);
    EXPECT_EQ(screen->ModeParameter(), 4);
    const StartupScreenMode* mode = screen->Mode();
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->Variant(), 1);

    // The archive steps show the loading screen as kind 4 at stage 4 while the definitions load:
    // the mode object (of kind 4 for both) is the same, so the language picture stays.
    bool pictureKept = true;
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < again) {
        app.Tick();
        if (const LoadingScreen* shown = app.GetLoadingScreen())
            pictureKept = pictureKept && shown->Mode() == mode;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(pictureKept);
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    EXPECT_TRUE(app.GetDefinitions()->IsFullyLoaded());
    EXPECT_EQ(app.GetLoadingScreen(), nullptr);
    EXPECT_FALSE(app.IsTickOnly());
    EXPECT_EQ(app.GetInterfaces()->Manager().RootInterfaceId(), 5);
    EXPECT_TRUE(app.GetInterfaces()->Manager().RootInterface());
    EXPECT_EQ(HandshakeLanguages(log), std::vector<int>({ 0, 2 }));
    app.Shutdown();
}

// The served tree's global records (tools/definition_fixtures.py): group 6 lays out four body
// slots of kinds 0, 2, 2, 5; group 3's list 1 gives entry 0 three colours and entry 1 one, list 2
// gives entry 0 two material ids.
TEST_F(KilnAppDefinitionsTest, PlayersReadTheServedBodySlotLayoutAndPalettes)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    ConfigDefinitions& registry = *app.GetDefinitions();
    AppAppearanceDefinitions looks([&registry]() -> const ConfigDefinitions* { return &registry; });
    EXPECT_TRUE(looks.BodySlotKinds().empty()) << "nothing before the registry is ready";
    EXPECT_EQ(looks.PaletteCounts(1), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!registry.IsFullyLoaded() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(registry.IsFullyLoaded());

    EXPECT_EQ(looks.BodySlotKinds(), (std::vector<int32_t> {0, 2, 2, 5}));
    ASSERT_NE(looks.PaletteCounts(1), nullptr);
    EXPECT_EQ(*looks.PaletteCounts(1), (std::vector<int32_t> {3, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_NE(looks.PaletteCounts(2), nullptr);
    EXPECT_EQ(*looks.PaletteCounts(2), (std::vector<int32_t> {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(looks.PaletteCounts(3), nullptr);

    // A body over that layout: every slot reads a byte (no kind 1), only slot 0 has a mask bit.
    const std::vector<uint8_t> bytes {
        0x01, 0x03,                                     // slot 0: kit 3
        0x00,                                           // slot 1: empty
        0x08, 0x00,                                     // slot 2: item 0
        0x00,                                           // slot 3: empty
        0x00, 0x00,                                     // no customisation
        2, 1, 1, 0, 0, 0, 0, 0, 0, 0,                   // row 1: 2 of 3, 1 of 1 (too high), 1 of 0
        1, 2, 0, 0, 0, 0, 0, 0, 0, 0,                   // row 2: 1 of 2, 2 of none
        0x00, 0x07,                                     // animation set 7
    };
    AppearanceBody body;
    ASSERT_EQ(body.Decode(bytes.data(), bytes.size(), looks), AppearanceBody::Status::Ok);
    EXPECT_EQ(body.consumed, bytes.size());
    ASSERT_EQ(body.slots.size(), 4u);
    EXPECT_EQ(body.slots[0].kitId, 3);
    EXPECT_EQ(body.slots[2].objectId, 0);
    EXPECT_EQ(body.slots[3].kitId, -1);
    EXPECT_EQ(body.colourRow1[0], 2);
    EXPECT_EQ(body.colourRow1[1], 0);
    EXPECT_EQ(body.colourRow1[2], 0);
    EXPECT_EQ(body.colourRow2[0], 1);
    EXPECT_EQ(body.colourRow2[1], 0);
    EXPECT_EQ(body.animationSetId, 7);

    // The model builds take their colours from the same two lists.
    ModelRequestContext models;
    RegistryCharacterServices characters([&registry] { return &registry; }, models, nullptr);
    const GlobalRecord3::ListTable* colours = characters.Palette(1);
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->values[0][0], 0x0F80);
    ASSERT_EQ(colours->lists[0][0].Size(), 3u);
    EXPECT_EQ(colours->lists[0][0][1], 0x2222);
    const GlobalRecord3::ListTable* materials = characters.Palette(2);
    ASSERT_NE(materials, nullptr);
    EXPECT_EQ(materials->values[0][0], 40);
    Vector<uint8_t> row;
    for (uint8_t b : body.colourRow1)
        row.PushBack(b);
    const SlotReplacementSet set = PaletteReplacements(row, colours);
    ASSERT_EQ(set.base.Size(), 10u);
    EXPECT_EQ(set.choices[0], 2);
    EXPECT_EQ(set.variants[0][0][set.choices[0]], 0x3333);
}
