/*
 * Answers the effects' requests from public fields that a test sets, and keeps what they passed in
 * so that the test can check it afterwards. A test fills in the fields, hands the object to the
 * code under test, then reads the log, the last shadow settings or the dither texels. Requests
 * that reserve, create or release something add to the log. The plain getters for capabilities,
 * main context size, sky boxes and the atlas texture leave no entry.
 */
#pragma once

#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/ShadowEffects.h"
#include "shaders/SkyBoxTable.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace hvn::test {

// A renderer stand-in for the effects: capabilities the test sets, a sampler-slot table that
// hands out unit slot + 20 (or refuses the slots listed in refusedSlots), render targets from a
// real set only when one is given, and a log line per call, so tests can see what the effects
// asked for and in which order.
class RecordingEffectHost : public ShaderEffectHost {
public:
    RecordingEffectHost()
    {
        // These values describe a capable device except for uniform buffers, which start off. A
        // test that wants blocks backed by buffers has to change caps, and the tests here do that
        // before they build a registry on the host.
        caps.shaderLevel = 3;
        caps.glMajor = 4;
        caps.graphicsMemoryTier = 1;
        caps.depthTextures = true;
        caps.textureArrays = true;
        caps.textureStorage = true;
        caps.floatTextures16 = true;
        caps.floatTextures32 = true;
        caps.imageLoadStore = true;
        caps.integerTextures = true;
        caps.uniformBuffers = false;
    }

    const DeviceCapabilities& Capabilities() const override { return caps; }
    int32_t ReserveSamplerSlot(int32_t slot) override
    {
        log.push_back("slot " + std::to_string(slot));
        // The offset keeps the unit different from the slot, so a test can tell whether an effect
        // used the answer or its own slot number: slot 3 gives 23. A refused slot gives -1 and is
        // still logged.
        return refusedSlots.count(slot) != 0 ? -1 : slot + 20;
    }
    void KeepAlive(const RenderTargetPtr& target) override
    {
        log.push_back(std::string("keep ") + (target ? target->DebugName() : "none"));
    }
    RenderTargetPtr AcquireRenderTarget(const char* name, uint32_t target, uint32_t width, uint32_t height,
                                        uint32_t colourFormat, uint32_t depthFormat) override
    {
        // Logged before the check for a set, so the request shows up even when the caller gets a
        // null pointer back.
        log.push_back(std::string("target ") + name + " " + std::to_string(width) + "x" + std::to_string(height));
        if (targets == nullptr)
            return RenderTargetPtr();
        TextureDesc colour;
        colour.width = width;
        colour.height = height;
        colour.format = colourFormat;
        TextureDesc depth;
        depth.width = width;
        depth.height = height;
        depth.format = depthFormat;
        return targets->Acquire(name, target, colour, 1, depth);
    }
    void MainContextSize(int32_t& width, int32_t& height) const override
    {
        width = mainWidth;
        height = mainHeight;
    }
    SkyBoxTable& SkyBoxes() override { return skyBoxes; }
    bool AllocateShadowAtlas(int32_t atlasSize, const SunlightShadowSettings& settings) override
    {
        log.push_back("atlas " + std::to_string(atlasSize) + " depth " + std::to_string(settings.depthBits));
        // Kept as a copy, and also when atlasSucceeds is false, so a test can inspect the settings
        // of a failed request.
        lastShadowSettings = settings;
        return atlasSucceeds;
    }
    GpuTexture* ShadowAtlasTexture() override { return shadowAtlasTexture; }
    void ReleaseCausticsTechnique() override { log.push_back("caustics release"); }
    bool CreateCausticsTechnique(int32_t width, int32_t height) override
    {
        log.push_back("caustics " + std::to_string(width) + "x" + std::to_string(height));
        return true;
    }
    bool CreateDitherTexture(int32_t size, const uint8_t* texels) override
    {
        log.push_back("dither " + std::to_string(size));
        // Reads size * size bytes, one per texel, so a size of 4 needs 16 readable bytes. A later
        // call replaces the earlier texels.
        ditherTexels.assign(texels, texels + size * size);
        return true;
    }
    bool BuildVolumetricPrograms(int32_t ditherSize) override
    {
        log.push_back("volumetric programs " + std::to_string(ditherSize));
        return volumetricProgramsSucceed;
    }
    void ReleaseVolumetricPrograms() override { log.push_back("volumetric programs release"); }
    void ReleaseVolumetricResources() override { log.push_back("volumetric release"); }
    bool CreateEnvironmentResources() override
    {
        log.push_back("environment resources");
        return true;
    }
    void ReleaseEnvironmentResources() override { log.push_back("environment release"); }

    // The log lines that begin with `prefix`.
    [[nodiscard]] std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log) {
            // A line shorter than the prefix does not match, and an empty prefix matches every
            // line. "volumetric programs" finds the build lines and the release line alike.
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    DeviceCapabilities caps;
    std::set<int32_t> refusedSlots;
    // Not owned. While it is null, AcquireRenderTarget returns a null pointer.
    RenderTargetSet* targets = nullptr;
    int32_t mainWidth = 1280;
    int32_t mainHeight = 720;
    bool atlasSucceeds = true;
    // Not owned either, so the test must keep the texture alive while effects may ask for it.
    GpuTexture* shadowAtlasTexture = nullptr;
    bool volumetricProgramsSucceed = true;
    SunlightShadowSettings lastShadowSettings;
    std::vector<uint8_t> ditherTexels;
    SkyBoxTable skyBoxes;
    std::vector<std::string> log;
};

}
