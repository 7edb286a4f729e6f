// Texture uploads, mipmap generation, sampler state and the recorded texture commands.
#include "gl/GpuTexture.h"

#include "gl/GlFunctions.h"
#include "gl/GpuTextureCommon.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace hvn {

using texture_detail::CallingGl;
using texture_detail::RestoreUnitBinding;

namespace {

// Pixels a recorded upload owns: copying the command copies them, so each record has its own.
class PixelCopy {
public:
    PixelCopy() = default;
    // Size 0 leaves the bytes null; otherwise data must be readable for size bytes.
    PixelCopy(const void* data, uint32_t size)
        : m_size(size)
    {
        if (size == 0)
            return;
        m_bytes.reset(new uint8_t[size]);
        std::memcpy(m_bytes.get(), data, size);
    }
    // A moved-from object keeps its m_size but has no bytes, so the size is passed on only when
    // bytes exist; otherwise the copy would read from null.
    PixelCopy(const PixelCopy& other)
        : PixelCopy(other.m_bytes.get(), other.m_bytes ? other.m_size : 0)
    {
    }
    PixelCopy(PixelCopy&&) = default;
    PixelCopy& operator=(PixelCopy&&) = default;
    PixelCopy& operator=(const PixelCopy&) = delete;

    [[nodiscard]] const void* Data() const { return m_bytes.get(); }

private:
    uint32_t m_size = 0;
    std::unique_ptr<uint8_t[]> m_bytes;
};

// Ids 1, 3 and 5 all mean write-only; an unlisted id gives 0.
uint32_t ImageAccess(uint32_t accessId)
{
    switch (accessId) {
    case 0: return GL_READ_ONLY;
    case 1:
    case 3:
    case 5: return GL_WRITE_ONLY;
    case 2: return GL_READ_WRITE;
    default: return 0;
    }
}

}

// Issues the GL upload at once on the calling thread, both for UploadRegion's direct path and for
// its command. The format describes the pixels passed in; it may differ from the texture's own as
// long as both are block-compressed or both are plain.
void GpuTexture::UploadSubImageNow(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                   uint32_t format, const void* data)
{
    const TextureFormatInfo* info = FindTextureFormat(format);
    if (!info)
        return;
    // Block-compressed pixels never go into plain storage or the other way round: an upload
    // recorded before its texture's storage was made again in another format (a material atlas
    // after a texture detail change) would have GL read the plain size from the smaller copy.
    if (info->blockCompressed != TextureFormatIsCompressed(m_desc.format))
        return;
    uint32_t size = TextureFormatSize(width, height, format);
    const GlFunctions& gl = CallingGl();
    std::lock_guard lock(m_mutex);
    // The level limit and the upload below act on whatever texture is bound to m_target, so the
    // bind has to precede both.
    Bind();
    // While uploads run every level is reachable; the last one to finish narrows it again.
    bool narrowed = m_desc.maxLevelCount != 0;
    // fetch_add returns the count before the addition, so 0 marks the first upload in flight, and
    // that one opens the whole chain.
    if (narrowed && m_uploadsInFlight.fetch_add(1, std::memory_order_acq_rel) == 0)
        ApplyMaxLevel(m_mipCount);
    if (TextureFormatIsCompressed(m_desc.format)) {
        bool etc2 = format == 31 || format == 32;
        // With this quirk the size passed to GL covers the rows from 0 down to the region's bottom
        // edge, not the region alone: y 64 and height 32 give the size of 96 rows.
        if (etc2 && RenderDevice::CurrentCaps().compressedSubImageSizeQuirk)
            size = TextureFormatSize(width, static_cast<uint32_t>(y) + height, format);
        gl.CompressedTexSubImage2D(m_target, level, x, y, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                   info->internalFormat, static_cast<int32_t>(size), data);
    } else {
        gl.TexSubImage2D(m_target, level, x, y, static_cast<int32_t>(width), static_cast<int32_t>(height),
                         info->pixelFormat, info->pixelType, data);
    }
    // fetch_sub returns the count before the subtraction, so 1 means that no other upload is left
    // and the limit can return.
    if (narrowed && m_uploadsInFlight.fetch_sub(1, std::memory_order_acq_rel) == 1)
        ApplyMaxLevel(m_desc.maxLevelCount);
    // Bind put this texture on the active unit; this brings the unit back to what the state shadow
    // lists.
    RestoreUnitBinding();
}

void GpuTexture::UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                              const void* data)
{
    // With a pixel unpack buffer bound, GL reads data as an offset into that buffer, not as an
    // address. There is nothing to copy then, and the upload must run now, while the binding still
    // holds.
    if (RenderDevice::CurrentCaps().pixelBufferObjects && RenderDevice::CurrentThreadContext()) {
        int32_t unpackBuffer = 0;
        CallingGl().GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        if (unpackBuffer != 0) {
            UploadSubImageNow(level, x, y, width, height, format, data);
            return;
        }
    }
    // The recorded command runs after the caller returned, so it takes the pixels with it.
    PixelCopy copy;
    const void* pixels = data;
    // Once the pixels are copied, the caller's pointer is cleared so that the command falls back
    // to the copy. When the work runs at once, no copy is made and the caller's pointer is used
    // directly.
    if (texture_detail::MainContextRecords() && data) {
        copy = PixelCopy(data, TextureFormatSize(width, height, format));
        pixels = nullptr;
    }
    texture_detail::RunOrRecord([this, level, x, y, width, height, format, pixels, copy = std::move(copy)](RenderContext& context) {
        // The texture may be gone by the time the command runs. The liveness check has to stay
        // first, because the other two tests already read members through this.
        if (!context.IsObjectLive(this) || Name() == 0 || m_desc.width == 0)
            return;
        UploadSubImageNow(level, x, y, width, height, format, pixels ? pixels : copy.Data());
    });
}

void GpuTexture::GenerateMipmaps()
{
    if (!RenderDevice::CurrentCaps().mipmapGeneration)
        return;
    texture_detail::RunOrRecord([this](RenderContext& context) {
        if (!context.IsObjectLive(this) || Name() == 0)
            return;
        // GenerateMipmap works on the texture bound to the target, hence the bind before it and
        // the restore after it.
        Bind();
        CallingGl().GenerateMipmap(m_target);
        RestoreUnitBinding();
    });
}

// Sets the highest level GL may sample when count levels are to be reachable, normally count - 1.
// The texture must already be bound. Strong anisotropy on a 2D texture cuts the smallest levels
// off as well.
void GpuTexture::ApplyMaxLevel(uint32_t count)
{
    uint32_t base = 1;
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    if (count > 1 && m_target == GL_TEXTURE_2D && caps.anisotropicFiltering) {
        float anisotropy = std::min(caps.maxTextureAnisotropy, m_sampler.maxAnisotropy);
        // Anisotropy below 2 is no anisotropy: the full chain stays reachable.
        if (anisotropy >= 2.0f) {
            // Anisotropy 16 gives log2 4 and k 3, so a chain of 10 levels ends at level 7 instead
            // of 9. Anisotropy 4 gives k 1 and 2 gives k 0, and both leave the usual limit.
            int32_t k = static_cast<int32_t>(std::floor(std::log2(std::floor(anisotropy)))) - 1;
            // Capping the base at count keeps level 0 reachable on short chains: with k 3 and 2
            // levels the maximum level becomes 0.
            if (k >= static_cast<int32_t>(count))
                base = count;
            else if (k > 0)
                base = static_cast<uint32_t>(k);
        }
    }
    // A count of 0 would wrap around in the unsigned subtraction, so it yields level 0.
    uint32_t maxLevel = count >= base ? count - base : 0;
    CallingGl().TexParameteri(m_target, GL_TEXTURE_MAX_LEVEL, static_cast<int32_t>(maxLevel));
}

void GpuTexture::ApplySamplerState(const SamplerState& state, bool force)
{
    // Multisample textures have no sampler parameters in GL, and setting one is an error.
    // m_sampler stays unchanged for them.
    if (m_target == GL_TEXTURE_2D_MULTISAMPLE || m_target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY)
        return;
    // m_sampler holds what was last applied, so an equal state costs no GL calls unless the caller
    // forces it.
    if (!force && state == m_sampler)
        return;
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    const GlFunctions& gl = CallingGl();
    Bind();
    const TextureFilterMode& mode = FindTextureFilterMode(state.filter);
    uint32_t minFilter = mode.minFilter;
    // A texture with one level has no mipmaps to choose between, so the filter keeps only its part
    // within a level: GL_LINEAR_MIPMAP_NEAREST becomes GL_LINEAR.
    if (m_mipCount == 1) {
        if (minFilter == GL_NEAREST_MIPMAP_NEAREST || minFilter == GL_NEAREST_MIPMAP_LINEAR)
            minFilter = GL_NEAREST;
        else if (minFilter == GL_LINEAR_MIPMAP_NEAREST || minFilter == GL_LINEAR_MIPMAP_LINEAR)
            minFilter = GL_LINEAR;
    }
    gl.TexParameteri(m_target, GL_TEXTURE_MIN_FILTER, static_cast<int32_t>(minFilter));
    gl.TexParameteri(m_target, GL_TEXTURE_MAG_FILTER, static_cast<int32_t>(mode.magFilter));
    if (m_target == GL_TEXTURE_2D && caps.anisotropicFiltering)
        gl.TexParameterf(m_target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                         std::min(state.maxAnisotropy, caps.maxTextureAnisotropy));
    gl.TexParameteri(m_target, GL_TEXTURE_WRAP_S, static_cast<int32_t>(state.wrapS));
    gl.TexParameteri(m_target, GL_TEXTURE_WRAP_T, static_cast<int32_t>(state.wrapT));
    if (caps.textures3D)
        gl.TexParameteri(m_target, GL_TEXTURE_WRAP_R, static_cast<int32_t>(state.wrapR));
    if (m_target == GL_TEXTURE_2D && caps.shadowSamplers && caps.depthTextures) {
        gl.TexParameteri(m_target, GL_TEXTURE_COMPARE_MODE, static_cast<int32_t>(mode.compareMode));
        gl.TexParameteri(m_target, GL_TEXTURE_COMPARE_FUNC, static_cast<int32_t>(state.compareFunc));
    }
    // The state must be stored before ApplyMaxLevel, which reads the anisotropy from m_sampler.
    m_sampler = state;
    ApplyMaxLevel(m_mipCount);
    RestoreUnitBinding();
}

// During an override the new state is only remembered, replacing the one to be restored, and
// reaches GL when EndSamplerOverride runs.
void GpuTexture::SetSamplerState(const SamplerState& state, bool force)
{
    std::lock_guard lock(m_mutex);
    if (m_samplerOverridden) {
        m_savedSampler = state;
        return;
    }
    ApplySamplerState(state, force);
}

void GpuTexture::BeginSamplerOverride(const SamplerState& state)
{
    std::lock_guard lock(m_mutex);
    // Only the first call saves the sampler. A second one before the end just changes the
    // override, so a single EndSamplerOverride still brings back the state from before both.
    if (!m_samplerOverridden) {
        m_savedSampler = m_sampler;
        m_samplerOverridden = true;
    }
    ApplySamplerState(state, false);
}

void GpuTexture::EndSamplerOverride()
{
    std::lock_guard lock(m_mutex);
    if (!m_samplerOverridden)
        return;
    m_samplerOverridden = false;
    ApplySamplerState(m_savedSampler, false);
}

// Goes to the context passed in, not through RunOrRecord. Name and format are read when the
// command runs, so storage made again in between is the one that gets bound.
void GpuTexture::BindImage(RenderContext& context, uint32_t unit, int32_t level, uint32_t accessId)
{
    context.Submit([this, unit, level, accessId](RenderContext& owner) {
        if (!owner.IsObjectLiveForDraw(this))
            return;
        const TextureFormatInfo* info = FindTextureFormat(m_desc.format);
        owner.Gl().BindImageTexture(unit, Name(), level, GL_FALSE, 0, ImageAccess(accessId),
                                    info ? info->internalFormat : 0);
    });
}

void GpuTexture::Invalidate()
{
    if (!RenderDevice::CurrentCaps().invalidateSubdata)
        return;
    texture_detail::RunOrRecord([this](RenderContext& context) {
        if (!context.IsObjectLive(this) || Name() == 0)
            return;
        // InvalidateTexImage takes the texture's name, so no unit binding is touched and none
        // needs restoring.
        for (uint32_t level = 0; level < m_mipCount; ++level)
            context.Gl().InvalidateTexImage(Name(), static_cast<int32_t>(level));
    });
}

}
