/*
 * Puts the texture atlas on OpenGL: a surface wraps one staged 2D texture with its level count and
 * format, and the device makes surfaces and writes small material settings blocks into them. The
 * device holds one default block for each of the layouts 0 and 1, as bytes in memory and, once
 * created, as a pixel unpack buffer. Resetting a settings rectangle prefers the buffer and falls
 * back on the bytes. Creating storage or buffers and writing settings texels run inside
 * TextureManager::RunCreation, while region uploads go straight to the staged texture.
 */
#include "gl/GlFunctions.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTextureCommon.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/StagedTexture2D.h"
#include "gl/TextureFormat.h"
#include "textures/TextureManager.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>

namespace hvn {

namespace {

// Sampler table rows: trilinear clamped for the atlas, nearest clamped for the settings.
constexpr int32_t kAtlasSampler = 0;
constexpr int32_t kSettingsSampler = 1;

class GlAtlasSurface final : public AtlasSurface {
public:
    explicit GlAtlasSurface(const char* name)
    {
        m_texture.SetDebugLabel(name);
        // Without a render device the texture is labelled but stays unregistered.
        if (RenderDevice::Get())
            m_texture.Register();
    }

    bool CreateStorage(uint32_t width, uint32_t height, uint32_t levels, bool mipmapped, uint32_t sampler,
                       uint32_t format, uint32_t usableLevels) override
    {
        // Earlier storage goes first, so a repeated call replaces the texture's storage instead of
        // adding to it.
        m_texture.Release();
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        // A request for 0 levels counts as 1, which also keeps autoMips off below.
        desc.mipLevels = levels == 0 ? 1 : levels;
        desc.maxLevelCount = usableLevels;
        // Every level gets its storage now; uploads only replace rectangles.
        desc.autoMips = mipmapped && desc.mipLevels > 1;
        // The lambda writes this local by reference and the result is read right after, so the
        // code relies on RunCreation finishing the work before it returns.
        bool created = false;
        TextureManager::RunCreation([&] { created = m_texture.CreateStorage(desc); });
        if (!created || m_texture.Name() == 0)
            return false;
        // The level count comes from the created texture, not from the request.
        m_levels = m_texture.MipCount();
        m_format = format;
        SetSampler(sampler);
        return true;
    }

    void SetSampler(uint32_t sampler) override
    {
        // Every value other than kSamplerSettings gets the atlas row.
        const int32_t row = sampler == kSamplerSettings ? kSettingsSampler : kAtlasSampler;
        m_texture.SetSamplerState(PredefinedStates::Sampler(row), true);
    }

    void UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                      const void* data, uint8_t uploadMode) override
    {
        // The storage of every level exists from CreateStorage: a region without pixels needs
        // nothing more.
        if (!data || m_texture.Name() == 0)
            return;
        // 1 uploads directly and 2 appends; any other value, 0 included, supersedes.
        const auto mode = uploadMode == 1   ? StagedUploadMode::Direct
                          : uploadMode == 2 ? StagedUploadMode::Append
                                            : StagedUploadMode::Supersede;
        m_texture.UploadRegion(level, x, y, width, height, format, data, mode);
    }

    void ReleaseStorage() override
    {
        m_texture.Release();
        // The format keeps its last value, so HasStorage is the test for a usable surface.
        m_levels = 0;
    }

    [[nodiscard]] bool HasStorage() const override { return m_texture.Name() != 0; }
    [[nodiscard]] uint32_t LevelCount() const override { return m_levels; }
    [[nodiscard]] uint32_t Format() const override { return m_format; }
    [[nodiscard]] GpuTexture* Texture() override { return &m_texture; }
    [[nodiscard]] StagedTexture2D& Staged() { return m_texture; }

private:
    StagedTexture2D m_texture;
    uint32_t m_levels = 0;
    uint32_t m_format = 0;
};

class GlAtlasDevice final : public AtlasDevice {
public:
    ~GlAtlasDevice() override { ReleaseDefaultSettingsBuffers(); }

    [[nodiscard]] AtlasDeviceFeatures Features() const override { return AtlasFeaturesFromRenderDevice(); }

    [[nodiscard]] std::unique_ptr<AtlasSurface> MakeSurface(const char* name) override
    {
        return std::make_unique<GlAtlasSurface>(name);
    }

    void CreateDefaultSettingsBuffer(uint32_t layout, const uint8_t* block48) override
    {
        // Only layouts 0 and 1 have array slots. A layout that already has a buffer keeps both its
        // buffer and its bytes.
        if (layout > 1 || m_buffers[layout].Name() != 0)
            return;
        // The copy in memory serves ResetFromDefaultBuffer if the buffer ends up without a name,
        // since the creation result is dropped.
        std::copy(block48, block48 + MaterialSettingsBlock::kByteCount, m_blocks[layout].begin());
        TextureManager::RunCreation([&] {
            (void)m_buffers[layout].CreateGLBuffer(GL_PIXEL_UNPACK_BUFFER, GL_STATIC_DRAW, GL_STATIC_DRAW,
                                                   MaterialSettingsBlock::kByteCount, 0, block48);
        });
    }

    // Fills only the copies in memory, slot 0 normal and slot 1 alternative; existing GL buffers
    // keep their contents.
    void RememberDefaultBlocks(const uint8_t* normal48, const uint8_t* alternative48) override
    {
        std::copy(normal48, normal48 + MaterialSettingsBlock::kByteCount, m_blocks[0].begin());
        std::copy(alternative48, alternative48 + MaterialSettingsBlock::kByteCount, m_blocks[1].begin());
    }

    // Overwrites 3 by 4 texels of level 0 with the layout's default block: 12 RGBA8 texels of 4
    // bytes make 48 bytes.
    void ResetFromDefaultBuffer(AtlasSurface& settings, uint32_t layout, int32_t x, int32_t y) override
    {
        if (layout > 1 || !settings.Texture())
            return;
        GpuTexture& texture = *settings.Texture();
        const uint32_t name = m_buffers[layout].Name();
        TextureManager::RunCreation([&] {
            const GlFunctions& gl = texture_detail::CallingGl();
            if (name == 0) {
                texture.UploadSubImageNow(0, x, y, 3, 4, TextureFormatId::kRgba8, m_blocks[layout].data());
                return;
            }
            // While an unpack buffer is bound, GL takes the pixel pointer as a byte offset into
            // it, so the null pointer below means the buffer's start.
            gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, name);
            texture.UploadSubImageNow(0, x, y, 3, 4, TextureFormatId::kRgba8, nullptr);
            // Left bound, the buffer would make later uploads from memory treat their pointers as
            // offsets.
            gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        });
    }

    void CopySettingsTexels(AtlasSurface& settings, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) override
    {
        GpuTexture* texture = settings.Texture();
        if (!texture || texture->Name() == 0)
            return;
        const uint32_t name = texture->Name();
        TextureManager::RunCreation([&] {
            const GlFunctions& gl = texture_detail::CallingGl();
            // The entry point is null where the driver lacks image copies, hence the test before
            // the call.
            if (gl.CopyImageSubData) {
                gl.CopyImageSubData(name, GL_TEXTURE_2D, 0, fromX, fromY, 0, name, GL_TEXTURE_2D, 0, toX, toY, 0, 3,
                                    4, 1);
                return;
            }
            // Without texture copies the default blocks written by this device stand in.
            const size_t layout = fromX == 9 ? 1 : 0;
            // Source column 9 picks the block of layout 1 and any other column that of layout 0;
            // fromY plays no part, and changes made to the source texels are not carried over.
            texture->UploadSubImageNow(0, toX, toY, 3, 4, TextureFormatId::kRgba8, m_blocks[layout].data());
        });
    }

    void ReleaseDefaultSettingsBuffers() override
    {
        for (GpuBuffer& buffer : m_buffers) {
            if (buffer.Name() != 0)
                buffer.DeleteGLName(GL_PIXEL_UNPACK_BUFFER);
        }
    }

private:
    std::array<GpuBuffer, 2> m_buffers;
    // Indexed by layout like m_buffers, and zeroed, so a layout never filled uploads zero bytes.
    std::array<std::array<uint8_t, MaterialSettingsBlock::kByteCount>, 2> m_blocks {};
};

} // namespace

std::unique_ptr<AtlasDevice> MakeGlAtlasDevice()
{
    return std::make_unique<GlAtlasDevice>();
}

} // namespace hvn
