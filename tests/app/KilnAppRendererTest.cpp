// The renderer in a whole client start against the stand-in archive server: its upkeep, run by
// the tick, refreshes the application's texture manager and gives back the interface atlas's
// unused placements; a renderer start that fails stops the client with what has to be kept
// kept and nothing handed out.

#include "app/KilnApp.h"
#include "app/ResourceLruCache.h"
#include "app/Subsystems.h"
#include "renderer/Renderer.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "text/FreeTypeLibrary.h"
#include "text/Markup.h"
#include "textures/TextureManager.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"

#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

class KilnAppRendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("kiln-apprenderer-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        // A real window and render device without a display server.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        GiveTreeKey();
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs"}));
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

    // Starts the client; the first tick builds the subsystems.
    void Start(KilnApp& app)
    {
        const std::string port = std::to_string(server.Port());
        StartOptions options;
        for (const char* word : {"kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1", "41", port.c_str(),
                                 "42", port.c_str()})
            options.arguments.emplace_back(word);
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
    }

    [[nodiscard]] std::filesystem::path ShaderStore() const
    {
        return home / "Halvern" / GameById(0).displayName / "ShaderManager.qcache";
    }

    std::filesystem::path home;
    kiln_test::StandIn server;
};

DecodedImage Square(int32_t side)
{
    DecodedImage image;
    EXPECT_TRUE(image.Allocate(side, side));
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            uint8_t* pixel = image.Row(y) + size_t(x) * 4;
            pixel[0] = uint8_t(x * 20);
            pixel[1] = uint8_t(y * 20);
            pixel[2] = 90;
            pixel[3] = 255;
        }
    return image;
}

} // namespace

// The running client's renderer knows the application's texture manager and interface atlas: a
// texture refresh asked of it is done by the next tick, and a placement of the atlas that
// nobody holds any more is given back by the ticks, while a held one stays.
TEST_F(KilnAppRendererTest, TheTicksRefreshTheTextureManagerAndExpireUnheldAtlasPlacements)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ASSERT_TRUE(app.IsStartupComplete());
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(s.renderer, nullptr);
    ASSERT_NE(s.textureManager, nullptr);
    ASSERT_NE(s.spriteAtlas, nullptr);
    Renderer& renderer = *s.renderer;
    EXPECT_EQ(renderer.TextureManagers(), std::vector<TextureManager*> {s.textureManager.get()});
    EXPECT_EQ(renderer.GetSpriteAtlas(), s.spriteAtlas.get());

    renderer.RequestTextureRefresh();
    app.Tick();
    EXPECT_FALSE(renderer.IsTextureRefreshPending()) << "the tick ran no upkeep";

    SpriteRefPtr entry = s.spriteAtlas->AddImage(Square(6), 0, nullptr);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->IsPlaced());
    entry->expireAtOnce = 1;
    const SharedPtr<SpriteAtlasPage> page = entry->page;
    const size_t slot = size_t(entry->slot);
    const size_t placements = page->placements.size();
    ASSERT_LT(slot, page->slotOwners.size());

    // Held by the test: the ticks keep it, however many pass.
    for (int i = 0; i < 5; ++i) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(entry->IsPlaced());
    EXPECT_TRUE(page->slotOwners[slot]);
    EXPECT_EQ(page->placements.size(), placements);

    // Let go: the first tick stamps it, a later one gives its slot and rectangle back.
    entry.Reset();
    for (int i = 0; i < 200 && page->slotOwners[slot]; ++i) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(page->slotOwners[slot]) << "the placement outlived every reference";
    EXPECT_EQ(page->placements.size(), placements - 1);
    app.Shutdown();
}

// A renderer start that fails stops the client with the start-failed code; the renderer stays
// installed and its program store opened. FreeType failing leaves its library's holder
// installed without a handle and hands out neither the sprite-tag resolver nor the canvas; frame
// targets that cannot be built stop the start before FreeType and the resource cache.
TEST_F(KilnAppRendererTest, AFailedRendererStartKeepsTheStoreAndHandsNothingOut)
{
    struct Case {
        const char* setting;
        bool resourceCacheBuilt;
        bool holderWithoutHandle;
    };
    // The frame targets first: no program store exists in this test's folder before it.
    const Case cases[] = {
        {"KILN_TEST_FAIL_FRAME_TARGETS", false, false},
        {"KILN_TEST_FAIL_FREETYPE_INIT", true,  true},
    };
    ASSERT_FALSE(std::filesystem::exists(ShaderStore()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        setenv(c.setting, "1", 1);
        {
            KilnApp app;
            ASSERT_NO_FATAL_FAILURE(Start(app));
            EXPECT_FALSE(app.IsStartupComplete());
            EXPECT_FALSE(app.IsRunning());
            EXPECT_EQ(app.ExitCode(), kExitStartFailed);
            const Subsystems& s = app.SubsystemObjects();
            ASSERT_NE(s.renderer, nullptr) << "the renderer stays installed";
            // The store opens its file on its own thread.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!std::filesystem::exists(ShaderStore()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(std::filesystem::exists(ShaderStore())) << ShaderStore();
            EXPECT_EQ(s.resourceLruCache != nullptr, c.resourceCacheBuilt);
            EXPECT_FALSE(SpriteTagResolver::IsInstalled());
            // Nothing to draw the canvas for: the interfaces are not built after a failed start.
            EXPECT_EQ(app.GetInterfaces(), nullptr);
            const SharedPtr<FreeTypeLibrary> library = FreeTypeLibrary::Shared();
            ASSERT_TRUE(library);
            EXPECT_EQ(library->Handle() == nullptr, c.holderWithoutHandle);
            app.Shutdown();
        }
        unsetenv(c.setting);
        FreeTypeLibrary::Release();
    }
}
