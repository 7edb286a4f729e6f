// An atlas device whose surfaces keep nothing, and a texture source that never delivers: the
// atlases' GPU side and texture loading cost nothing in the benchmarks that use them.
#pragma once

#include "textures/TextureAtlas.h"
#include "textures/TextureGroupSource.h"

#include <cstdint>
#include <memory>

namespace hvn::bench {

// Only the level count, the format and a flag are kept, so an atlas that reads them back after
// CreateStorage sees what it asked for, while uploads and sampler changes are dropped.
class NullSurface final : public AtlasSurface {
public:
    bool CreateStorage(uint32_t, uint32_t, uint32_t levels, bool, uint32_t, uint32_t format, uint32_t) override
    {
        m_levels = levels;
        m_format = format;
        m_hasStorage = true;
        return true;
    }
    void SetSampler(uint32_t) override {}
    void UploadRegion(int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t, const void*, uint8_t) override {}
    // Only the flag is cleared; LevelCount and Format go on answering with the last storage's
    // values until CreateStorage runs again.
    void ReleaseStorage() override { m_hasStorage = false; }
    [[nodiscard]] bool HasStorage() const override { return m_hasStorage; }
    [[nodiscard]] uint32_t LevelCount() const override { return m_levels; }
    [[nodiscard]] uint32_t Format() const override { return m_format; }
    // Null even while HasStorage is true, so storage here is no promise of a texture to bind.
    [[nodiscard]] GpuTexture* Texture() override { return nullptr; }

private:
    uint32_t m_levels = 0;
    uint32_t m_format = 0;
    bool m_hasStorage = false;
};

class NullAtlasDevice final : public AtlasDevice {
public:
    NullAtlasDevice() = default;
    explicit NullAtlasDevice(AtlasDeviceFeatures features) : m_features(features) {}

    [[nodiscard]] AtlasDeviceFeatures Features() const override { return m_features; }
    [[nodiscard]] std::unique_ptr<AtlasSurface> MakeSurface(const char*) override
    {
        // The caller owns the surface, which reports no storage until CreateStorage is called on
        // it.
        return std::make_unique<NullSurface>();
    }
    void CreateDefaultSettingsBuffer(uint32_t, const uint8_t*) override {}
    void ResetFromDefaultBuffer(AtlasSurface&, uint32_t, int32_t, int32_t) override {}
    void CopySettingsTexels(AtlasSurface&, int32_t, int32_t, int32_t, int32_t) override {}
    void ReleaseDefaultSettingsBuffers() override {}

private:
    AtlasDeviceFeatures m_features;
};

// Both calls answer NotFound at once, and FetchGroup leaves the caller's block reference
// untouched, so a group is reported missing rather than still on its way.
class NoTextureGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

} // namespace hvn::bench
