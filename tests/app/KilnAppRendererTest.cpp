// The renderer in a whole client start against the stand-in archive server: its upkeep, run by
// the tick, refreshes the application's texture manager and gives back the interface atlas's
// unused placements; a renderer start that fails stops the client with what has to be kept
// kept and nothing handed out.

#include "app/AppConsoleHost.h"
#include "app/AppWindow.h"
#include "app/AppErrorReportInfo.h"
#include "app/AppGraphicsTargets.h"
#include "app/AppHardwareProbe.h"
#include "app/KilnApp.h"
#include "app/ResourceLruCache.h"
#include "app/Subsystems.h"
#include "console/ErrorReportInfo.h"
#include "console/FpsOverlay.h"
#include "console/OverlayManager.h"
#include "core/FrameStats.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "login/LoginBlock.h"
#include "net/WorldEndpointList.h"
#include "renderer/Renderer.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "settings/GraphicsSettings.h"
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/FxaaEffect.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ToneMapBloomEffect.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "text/FreeTypeLibrary.h"
#include "text/Markup.h"
#include "textures/TextureManager.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"

#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Under the offscreen driver the window object gets no native window, and the client draws its
// frames into the main context's own surface of the asked size: the console lays itself out on
// that size, as the interfaces do, not on the empty window.
TEST_F(KilnAppRendererTest, AHeadlessClientDrawsIntoTheMainContextsSurfaceAndTheConsoleUsesItsSize)
{
    KilnApp app;
    Start(app);
    ASSERT_NE(app.GetWindow(), nullptr);
    EXPECT_FALSE(app.GetWindow()->HasNativeWindow());
    EXPECT_TRUE(app.GetWindow()->IsHeadless());
    EXPECT_FALSE(app.HasWindow());
    EXPECT_TRUE(app.DrawsHeadless());
    RenderContext* main = RenderDevice::Get() != nullptr ? RenderDevice::Get()->MainContext() : nullptr;
    ASSERT_NE(main, nullptr);
    ASSERT_GT(main->Width(), 0);
    AppConsoleHost console(app);
    int32_t width = 0;
    int32_t height = 0;
    console.WindowSize(width, height);
    EXPECT_EQ(width, main->Width());
    EXPECT_EQ(height, main->Height());
    app.Shutdown();
}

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
            // The store opens its file on its own thread, which a loaded machine may hold back
            // for a while; the bound only keeps a store that never opens from hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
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

namespace {

// Drives a started client to the login screen, where frames are drawn.
void RendererTestReachLoginScreen(KilnApp& app)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_FALSE(app.IsTickOnly());
}

} // namespace

// The graphics options reach the renderer's own effect registry and frame targets: a value a
// player picks switches the feature the draws apply, not a stand-in's copy.
TEST_F(KilnAppRendererTest, GraphicsOptionsSwitchTheRenderersEffectsAndFrameTargets)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ASSERT_TRUE(app.IsStartupComplete());
    Renderer& renderer = *app.SubsystemObjects().renderer;
    GraphicsSettings& settings = *app.GetGraphicsSettings();
    AppGraphicsTargets& targets = *app.GetGraphicsTargets();
    ShaderEffectRegistry& registry = renderer.Effects();
    ASSERT_EQ(&targets.effects, static_cast<OptionEffectSet*>(&registry));
    auto requested = [&registry](uint32_t id) { return registry.Requested().Has(id); };

    // Options without a device limit, then the ones the device allows here.
    settings.FlickeringEffects().Set(0, targets.renderer, targets.effects);
    EXPECT_TRUE(requested(40));
    settings.FlickeringEffects().Set(1, targets.renderer, targets.effects);
    EXPECT_FALSE(requested(40));
    struct QualityCase {
        int32_t value;
        uint32_t on;
    };
    for (const QualityCase& c : {QualityCase {3, 34}, QualityCase {0, 31}, QualityCase {2, 33}}) {
        settings.ShadowQuality().Set(c.value, targets.renderer, targets.effects);
        for (uint32_t id = 31; id <= 34; ++id)
            EXPECT_EQ(requested(id), id == c.on) << "quality " << c.value << ", feature " << id;
    }
    if (settings.Shadows().Max() == 1) {
        settings.Shadows().Set(0, targets.renderer, targets.effects);
        EXPECT_FALSE(registry.Active().Has(29));
        settings.Shadows().Set(1, targets.renderer, targets.effects);
        EXPECT_TRUE(registry.Active().Has(29)) << "sunlight shadows are drawn again";
    }
    if (settings.CanopyCutout().Max() == 1) {
        settings.CanopyCutout().Set(0, targets.renderer, targets.effects);
        EXPECT_FALSE(registry.Active().Has(103));
        settings.CanopyCutout().Set(1, targets.renderer, targets.effects);
        EXPECT_TRUE(registry.Active().Has(103));
    }

    // Anti-aliasing rebuilds the frame targets with the samples it asks for.
    settings.AntialiasingMode().Set(0, targets.renderer, targets.effects);
    EXPECT_EQ(renderer.SampleCount(), 1);
    EXPECT_TRUE(renderer.Targets().Exists());
    EXPECT_FALSE(targets.renderer.CurrentRenderSettings().postAntialiasing);
    if (settings.AntialiasingMode().Max() >= 2) {
        settings.AntialiasingQuality().Set(1, targets.renderer, targets.effects);
        settings.AntialiasingMode().Set(2, targets.renderer, targets.effects);
        EXPECT_EQ(renderer.SampleCount(), 2);
        EXPECT_TRUE(renderer.Targets().Exists());
        settings.AntialiasingMode().Set(0, targets.renderer, targets.effects);
        EXPECT_EQ(renderer.SampleCount(), 1);
    }
    app.Shutdown();
}

// Bloom, screen-space anti-aliasing and depth of field reach the renderer's current look and,
// through it, the post-processing effects the chain runs: the values the options started with,
// then every change a player makes.
TEST_F(KilnAppRendererTest, PostProcessingOptionsSwitchTheChainsEffects)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ASSERT_TRUE(app.IsStartupComplete());
    Renderer& renderer = *app.SubsystemObjects().renderer;
    GraphicsSettings& settings = *app.GetGraphicsSettings();
    AppGraphicsTargets& targets = *app.GetGraphicsTargets();
    PostProcessStage* stage = renderer.PostProcessing();
    const PostProcessEffectSet* made = renderer.PostProcessEffects();
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(made, nullptr);
    const PostProcessSettingsStack& looks = stage->Settings();
    ASSERT_EQ(looks.Size(), 1u);
    const bool bloomDrawable = BloomSupported(renderer.Capabilities(), stage->Chain().Luminance() != nullptr);
    ToneMapBloomEffect& tone = *made->toneMap;
    const FxaaEffect& fxaa = *made->fxaa;
    const DepthOfFieldEffect& depth = *made->depthOfField;

    // The options' start-up values are the client's first look.
    const int32_t mode = settings.AntialiasingMode().GetValue();
    EXPECT_EQ(looks.Top().bloomEnabled, settings.Bloom().GetValue() != 0 && bloomDrawable);
    EXPECT_EQ(looks.Top().fxaaValue != 0, mode == 1 || mode == 3);
    EXPECT_EQ(looks.Top().depthOfField.enabled != 0, settings.DOF().GetValue() == 1);
    EXPECT_EQ(depth.IsEnabled(), settings.DOF().GetValue() == 1);

    // Depth of field needs a draw distance; the far blur is the look's own.
    settings.DrawDistance().Set(1, targets.renderer, targets.effects);
    settings.DOF().Set(1, targets.renderer, targets.effects);
    ASSERT_GE(settings.AntialiasingMode().Max(), 1);
    struct Case {
        const char* name;
        std::function<void()> change;
        bool bloom;
        // Filter, bright-pass level, dual-filtering iterations and Gaussian pairs; sigma.
        std::array<int32_t, 4> bloomLevel;
        float sigma;
        bool fxaa;
        int32_t fxaaQuality;
        bool depthOfField;
    };
    auto set = [&](auto& option, int32_t value) {
        return [&option, value, &targets] { option.Set(value, targets.renderer, targets.effects); };
    };
    const Case cases[] = {
        {"bloom 3",           set(settings.Bloom(), 3),           true,  {3, -1, 3, 2}, 5.0f, false, 1, true},
        {"bloom off",         set(settings.Bloom(), 0),           false, {3, -1, 3, 2}, 5.0f, false, 1, true},
        {"bloom 1",           set(settings.Bloom(), 1),           true,  {2, 0, 1, 0},  3.0f, false, 1, true},
        {"depth of field off", set(settings.DOF(), 0),            true,  {2, 0, 1, 0},  3.0f, false, 1, false},
        {"screen-space aa",   [&] { settings.AntialiasingQuality().Set(2, targets.renderer, targets.effects);
                                    settings.AntialiasingMode().Set(1, targets.renderer, targets.effects); },
                                                                  true,  {2, 0, 1, 0},  3.0f, true,  2, false},
        {"quality 3",         set(settings.AntialiasingQuality(), 3), true, {2, 0, 1, 0}, 3.0f, true,  3, false},
        {"aa off",            set(settings.AntialiasingMode(), 0), true,  {2, 0, 1, 0},  3.0f, false, 3, false},
        {"depth of field on", set(settings.DOF(), 1),             true,  {2, 0, 1, 0},  3.0f, false, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        ASSERT_EQ(looks.Size(), 1u);
        const PostProcessSettings& look = looks.Top();
        EXPECT_EQ(look.bloomEnabled, c.bloom && bloomDrawable);
        EXPECT_EQ(tone.BloomEnabled(), look.bloomEnabled);
        const ToneMapBloomSettings& values = tone.Settings();
        EXPECT_EQ((std::array<int32_t, 4> {values.bloomFilter, values.brightPassLevel, values.dualIterations,
                                           values.gaussianIterations}),
                  c.bloomLevel);
        EXPECT_FLOAT_EQ(values.gaussianSigma, c.sigma);
        EXPECT_EQ(look.fxaaValue != 0, c.fxaa);
        EXPECT_EQ(fxaa.IsEnabled(), c.fxaa);
        EXPECT_EQ(fxaa.QualityType(), c.fxaaQuality);
        EXPECT_EQ(look.depthOfField.enabled != 0, c.depthOfField);
        EXPECT_EQ(depth.IsEnabled(), c.depthOfField);
    }
    app.Shutdown();
}

// A probe run started by the scripts keeps the renderer's shader preload off while it
// measures; the run's end turns it on again.
TEST_F(KilnAppRendererTest, AProbeRunStopsTheShaderPreloadUntilItEnds)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ASSERT_TRUE(app.IsStartupComplete());
    Renderer& renderer = *app.SubsystemObjects().renderer;
    AppHardwareProbe* host = app.SubsystemObjects().hardwareProbe.get();
    ASSERT_NE(host, nullptr);
    renderer.Programs().SetPreloadActive(true);
    host->Probe().Start();
    ASSERT_EQ(host->Probe().GetState(), HardwareProbe::State::Running);
    EXPECT_FALSE(renderer.Programs().PreloadActive());
    host->SetMeasuringFlags(true);
    EXPECT_TRUE(renderer.Programs().PreloadActive());
    app.Shutdown();
}

// The "Render" frame-rate line follows the render thread's frames through the samples the main
// context publishes; its statistics belong to the main thread, so a reset sticks.
TEST_F(KilnAppRendererTest, TheRenderFrameRateLineFollowsTheRenderThread)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ASSERT_NO_FATAL_FAILURE(RendererTestReachLoginScreen(app));
    OverlayManager* overlays = app.GetOverlays();
    ASSERT_NE(overlays, nullptr);
    auto* render = dynamic_cast<FpsOverlay*>(overlays->Overlays()[1].get());
    ASSERT_NE(render, nullptr);
    ASSERT_STREQ(render->GetName(), "Render");
    ASSERT_TRUE(RenderDevice::Get()->MainContext()->IsDeferred());

    auto framesUntil = [&app, render](uint32_t counted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            FrameStats* timer = render->GetTimer();
            if (!timer || timer->framesCounted >= counted || std::chrono::steady_clock::now() > deadline)
                return timer;
            app.Frame(0.016f);
        }
    };
    FrameStats* timer = framesUntil(12);
    ASSERT_NE(timer, nullptr) << "the line has no statistics to show";
    const uint32_t counted = timer->framesCounted;
    ASSERT_GE(counted, 12u);
    EXPECT_GT(timer->fps, 0.0f);
    EXPECT_GT(timer->averageRender, 0.0f) << "the render thread's execution times were taken in";

    // The next read may take in the few frames still on their way, never the count before.
    render->ResetTimer();
    timer = render->GetTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_LT(timer->framesCounted, counted) << "the reset was undone by the next read";
    app.Shutdown();
}

// Error reports go to the web service of the current world endpoint and carry the client id the
// login bodies carry.
TEST_F(KilnAppRendererTest, ErrorReportsNameTheCurrentWorldEndpointAndTheClientId)
{
    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(Start(app));
    ASSERT_TRUE(app.IsStartupComplete());
    ErrorReportInfo* info = app.SubsystemObjects().errorReportInfo.get();
    WorldEndpointList* endpoints = app.GetWorldEndpoints();
    ASSERT_TRUE(info && endpoints && endpoints->Game());
    EXPECT_EQ(std::string(info->BaseUrl().CStr()), std::string(endpoints->Game()->BuildBaseUrl().CStr()));
    (void)endpoints->SetWorld(12, "worlds.example", 43594, 443);
    const std::string moved = info->BaseUrl().CStr();
    EXPECT_NE(moved.find("worlds.example"), std::string::npos) << moved;
    EXPECT_EQ(moved, std::string(endpoints->Game()->BuildBaseUrl().CStr()));

    ASSERT_NE(app.SubsystemObjects().loginDetails, nullptr);
    EXPECT_EQ(info->ClientId(), int32_t(app.SubsystemObjects().loginDetails->clientId));
    EXPECT_NE(info->ClientId(), 0);
    app.Shutdown();
}
