/*
 * Replaces the atlas device in tests with one that draws nothing and writes down what it is asked.
 * RecordingAtlasDevice gives each surface it makes the same shared AtlasDeviceLog, so calls on
 * different surfaces keep one common order, and the log outlives the device if the test holds it.
 * Tests set the features in the log beforehand and afterwards pick out calls with Of. Queries and
 * the release of the default buffers leave no entry.
 */
#pragma once

#include "gl/TextureFormat.h"
#include "textures/TextureAtlas.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

// What the atlases asked of the device, in order.
struct AtlasDeviceCall {
    // Empty for "buffer" calls, which belong to no surface.
    std::string surface;
    // "storage", "sampler", "upload", "release", "copy", "buffer-reset", "buffer".
    std::string what;
    // For "buffer" and "buffer-reset" this holds the settings layout instead of a mip level.
    int32_t level = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    // For "copy" this and the next field hold the source x and y instead of level counts.
    uint32_t levels = 0;
    uint32_t usable = 0;
    // The sampler for "storage" and "sampler", the upload mode for "upload".
    uint8_t mode = 0;
    bool hasData = false;
    // The first 64 bytes uploaded (settings blocks are 48).
    std::vector<uint8_t> bytes;
};

// Fields without a parameter here keep their defaults until the caller sets them.
inline AtlasDeviceCall MakeCall(std::string surface, std::string what, int32_t level = 0, int32_t x = 0, int32_t y = 0,
                                uint32_t width = 0, uint32_t height = 0, uint32_t format = 0)
{
    AtlasDeviceCall call;
    call.surface = std::move(surface);
    call.what = std::move(what);
    call.level = level;
    call.x = x;
    call.y = y;
    call.width = width;
    call.height = height;
    call.format = format;
    return call;
}

struct AtlasDeviceLog {
    AtlasDeviceFeatures features;
    std::vector<AtlasDeviceCall> calls;

    // Both names must match exactly. The result holds copies in call order and is empty when
    // nothing matches.
    [[nodiscard]] std::vector<AtlasDeviceCall> Of(const std::string& surface, const std::string& what) const
    {
        std::vector<AtlasDeviceCall> found;
        for (const AtlasDeviceCall& call : calls) {
            if (call.surface == surface && call.what == what)
                found.push_back(call);
        }
        return found;
    }
};

class RecordingAtlasSurface final : public AtlasSurface {
public:
    RecordingAtlasSurface(std::shared_ptr<AtlasDeviceLog> log, std::string name)
        : m_log(std::move(log))
        , m_name(std::move(name))
    {
    }
    bool CreateStorage(uint32_t width, uint32_t height, uint32_t levels, bool, uint32_t sampler, uint32_t format,
                       uint32_t usableLevels) override
    {
        AtlasDeviceCall call = MakeCall(m_name, "storage");
        call.width = width;
        call.height = height;
        call.levels = levels;
        call.usable = usableLevels;
        call.format = format;
        call.mode = uint8_t(sampler);
        m_log->calls.push_back(call);
        m_levels = levels;
        m_format = format;
        // Format 0 plays the device that cannot create storage: the call is still logged, but the
        // method returns false and HasStorage stays false.
        m_storage = format != 0;
        return m_storage;
    }
    void SetSampler(uint32_t sampler) override
    {
        AtlasDeviceCall call = MakeCall(m_name, "sampler");
        call.mode = uint8_t(sampler);
        m_log->calls.push_back(call);
    }
    void UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                      const void* data, uint8_t uploadMode) override
    {
        AtlasDeviceCall call = MakeCall(m_name, "upload", level, x, y, width, height, format);
        call.mode = uploadMode;
        call.hasData = data != nullptr;
        if (data) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            // The smaller size wins, so a short upload is not read past its end: 3 by 4 RGBA
            // texels are kept whole at 48 bytes, while 32 by 32 keep 64 of 4096.
            call.bytes.assign(bytes, bytes + std::min<size_t>(64, TextureFormatSize(width, height, format)));
        }
        m_log->calls.push_back(call);
    }
    // The format is kept, so Format still gives the last one after a release, while LevelCount
    // drops to 0.
    void ReleaseStorage() override
    {
        m_log->calls.push_back(MakeCall(m_name, "release"));
        m_storage = false;
        m_levels = 0;
    }
    [[nodiscard]] bool HasStorage() const override { return m_storage; }
    [[nodiscard]] uint32_t LevelCount() const override { return m_levels; }
    [[nodiscard]] uint32_t Format() const override { return m_format; }
    // There is no GL texture behind the surface, so code run against it must not use the result.
    [[nodiscard]] GpuTexture* Texture() override { return nullptr; }

private:
    std::shared_ptr<AtlasDeviceLog> m_log;
    std::string m_name;
    bool m_storage = false;
    uint32_t m_levels = 0;
    uint32_t m_format = 0;
};

class RecordingAtlasDevice final : public AtlasDevice {
public:
    explicit RecordingAtlasDevice(std::shared_ptr<AtlasDeviceLog> log) : m_log(std::move(log)) {}

    // Read from the log at each call, so a test can change the features after the device is made.
    [[nodiscard]] AtlasDeviceFeatures Features() const override { return m_log->features; }
    [[nodiscard]] std::unique_ptr<AtlasSurface> MakeSurface(const char* name) override
    {
        return std::make_unique<RecordingAtlasSurface>(m_log, name);
    }
    void CreateDefaultSettingsBuffer(uint32_t layout, const uint8_t* block48) override
    {
        // One entry per layout until the buffers are released; repeated calls are silent. The
        // layout indexes a two-element array and must be 0 or 1.
        if (m_buffers[layout])
            return;
        m_buffers[layout] = true;
        AtlasDeviceCall call = MakeCall("", "buffer");
        call.level = int32_t(layout);
        call.bytes.assign(block48, block48 + 48);
        m_log->calls.push_back(call);
    }
    void ResetFromDefaultBuffer(AtlasSurface&, uint32_t layout, int32_t x, int32_t y) override
    {
        // The surface argument is ignored and the name is fixed. The size of 3 by 4 texels is one
        // settings slot.
        AtlasDeviceCall call = MakeCall("MaterialSettings", "buffer-reset", int32_t(layout), x, y, 3, 4);
        m_log->calls.push_back(call);
    }
    void CopySettingsTexels(AtlasSurface&, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) override
    {
        // A copy from (3, 0) to (9, 4) is logged with x 9, y 4, levels 3 and usable 0.
        AtlasDeviceCall call = MakeCall("MaterialSettings", "copy", 0, toX, toY, 3, 4);
        call.levels = uint32_t(fromX);
        call.usable = uint32_t(fromY);
        m_log->calls.push_back(call);
    }
    // Forgets both layouts, so the next creation of either is logged again.
    void ReleaseDefaultSettingsBuffers() override { m_buffers[0] = m_buffers[1] = false; }

private:
    std::shared_ptr<AtlasDeviceLog> m_log;
    bool m_buffers[2] {false, false};
};

} // namespace hvn::test
