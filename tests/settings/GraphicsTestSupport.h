#pragma once

// A graphics-settings fixture: recording renderer and effect set on a fully capable device, a
// private "Config" store per test, and helpers to seed the store and read the saved file.

#include "settings/GraphicsSettings.h"
#include "settings/Locale.h"
#include "settings/RecordingOptionTargets.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace hvn::test {

inline GraphicsCapabilities FullCapabilities()
{
    GraphicsCapabilities caps;
    caps.featureTier = 3;
    caps.videoMemoryTier = 4;
    caps.gpuVendor = 2;
    caps.maxColorTextureSamples = 8;
    caps.maxDepthTextureSamples = 8;
    caps.maxProgramTexelOffset = 7;
    caps.hasAnisotropicFiltering = true;
    caps.hasMultisampleTextures = true;
    caps.hasTextureBarrier = true;
    caps.hasS3tcTextures = false;
    caps.hasEtc2Textures = false;
    caps.hasSrgbTextures = false;
    caps.hasDepthTextures = true;
    caps.canRenderToFormat1 = true;
    caps.canRenderToFormat3 = true;
    caps.canRenderToFormat6 = true;
    caps.hasSwapControl = true;
    caps.lightingQualitySupported = true;
    caps.reflectionsSupported = true;
    caps.canopyCutoutSupported = true;
    return caps;
}

class GraphicsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)TestHome();
        SettingsStore::SetWaitLimit(std::chrono::seconds(60));
        renderer.capabilities = FullCapabilities();
        effects.supported = { 29, 35, 42, 48, 94, 97 };
    }
    void TearDown() override
    {
        settings.reset();
        SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit);
    }

    // Writes keys into the game's "Config" store before the settings exist.
    void Seed(const std::map<std::string, int32_t>& values)
    {
        SettingsStore store;
        store.Open(sub, 1, "Config");
        for (const auto& [key, value] : values)
            EXPECT_TRUE(store.SetInt(key, value));
        store.Close();
    }

    // Builds the settings, waits for the stored values and forgets the calls the load made.
    GraphicsSettings& Build(bool safeStart = false, bool keyHeld = false)
    {
        settings = std::make_unique<GraphicsSettings>(game, renderer, effects, safeStart, [keyHeld] { return keyHeld; });
        settings->Store().WaitLoaded();
        EXPECT_TRUE(settings->Store().IsLoaded());
        log.clear();
        return *settings;
    }

    std::string SettingsPath() const { return TestHome() + "/Halvern/" + sub + "/Settings.qcache"; }

    std::string Saved(const std::string& sql) const { return SqliteQuery(SettingsPath(), sql); }

    std::string sub = UniqueName("gfx");
    GameRecord game { 0, sub.c_str(), "gfx" };
    CallLog log;
    RecordingOptionRenderer renderer { log };
    RecordingEffectSet effects { log };
    std::unique_ptr<GraphicsSettings> settings;
};

}
