// Texture creation on every storage path, and release.
#include "gl/GpuTexture.h"

#include "core/HeapShared.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTextureCommon.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"

#include <GL/glew.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace hvn {

using texture_detail::CallingGl;
using texture_detail::RestoreUnitBinding;

namespace {

// Indices handed to PredefinedStates::Sampler, so they must stay in step with the order of the
// states there. FinishCreation picks one of the first two for each new texture; CreateFromPixels
// then replaces it with one of the other two.
constexpr int32_t kDefaultSampler = 0;
constexpr int32_t kDepthSampler = 1;
constexpr int32_t kClampTrilinearSampler = 3;
constexpr int32_t kRepeatTrilinearSampler = 5;

// Indexed together with the `faces` argument of TextureCube::CreateStorage: faces[i] is uploaded
// to kCubeFaces[i]. A different order here would put the caller's pixels on the wrong sides of the
// cube.
constexpr std::array<uint32_t, 6> kCubeFaces {
    GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
    GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
};

// Next mip extent, rounded down but held at 1, because a non-square chain reaches 1 on its short
// side first: 8x2 goes to 4x1, 2x1, 1x1. Without the floor the short side would become 0 and the
// level would be empty.
uint32_t Half(uint32_t size)
{
    return std::max(size / 2, 1u);
}

// Null means "no pixels for this level" and covers three cases: no array at all, a level beyond
// the array, and a record whose pointer is null. Callers pass max(mipLevels, 1) as the count, so a
// descriptor with 0 levels still gets its base pixels through.
const void* LevelData(const TextureLevelData* levels, uint32_t level, uint32_t levelCount)
{
    if (!levels || level >= levelCount)
        return nullptr;
    return levels[level].data;
}

}

GpuTexture::GpuTexture()
{
    StampContextGeneration(generation);
}

// Calls the non-virtual release directly, since a virtual Release() called from a destructor could
// no longer reach a derived override. After an earlier Release() the name is already 0 and nothing
// is deleted twice.
GpuTexture::~GpuTexture()
{
    ReleaseGLTexture();
}

void GpuTexture::Release()
{
    ReleaseGLTexture();
}

// Creates no GL name; the label is only stored as a pointer here and reaches GL when CreateName
// runs.
SharedPtr<GpuTexture> GpuTexture::MakeShared2D(const char* label)
{
    SharedPtr<GpuTexture> texture = MakeHeapShared<Texture2D>();
    texture->SetDebugLabel(label);
    return texture;
}

// Each creation path starts here once its descriptor checks have passed. The new name overwrites
// m_name without deleting what was there, so an object that already owns a texture has to be
// released before it is created again.
void GpuTexture::CreateName(uint32_t target)
{
    const GlFunctions& gl = CallingGl();
    m_target = target;
    gl.BindTexture(target, 0);
    uint32_t name = 0;
    gl.GenTextures(1, &name);
    // The first bind turns the generated name into a texture object and fixes its target. The
    // label below needs that object to exist, and FinishCreation's IsTexture test would answer
    // false for a name that was never bound.
    gl.BindTexture(target, name);
    // The entry point is tested because a driver may not offer debug labels. A length of -1 tells
    // GL that the string is null-terminated.
    if (m_debugLabel && name != 0 && gl.ObjectLabel)
        gl.ObjectLabel(GL_TEXTURE, name, -1, m_debugLabel);
    // Stored before the name is published with release order, so a thread that takes the name with
    // acquire order also sees the loss count belonging to it. ReleaseGLTexture relies on that pair
    // to recognise a name from a lost context.
    m_nameLosses = CurrentContextLosses();
    m_name.store(name, std::memory_order_release);
    StampContextGeneration(generation);
}

void GpuTexture::Bind() const
{
    CallingGl().BindTexture(m_target, Name());
}

// Gives the number of levels to allocate. Without autoMips the answer is 1 even when
// desc.mipLevels asks for more, and multisample textures have a single level in GL.
uint32_t GpuTexture::ComputeMipCount(const TextureDesc& desc) const
{
    if (!desc.autoMips || desc.samples >= 2)
        return 1;
    // A count of 2 or more is taken as given and not checked against the size, so the caller must
    // keep it within what the extent allows. 0 or 1 means a full chain for uncompressed formats.
    uint32_t count = desc.mipLevels;
    if (count < 2 && !TextureFormatIsCompressed(desc.format)) {
        int32_t largest = std::max(static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height));
        // The bit width of the larger side is the length of the chain down to 1x1. For 300x200,
        // bit_width(300) is 9, matching the widths 300, 150, 75, 37, 18, 9, 4, 2, 1.
        count = largest > 0 ? static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(largest))) : 1;
    }
    // A compressed format without a level count still has its base level.
    return std::max(count, 1u);
}

// Unlike ReleaseGLTexture this deletes at once and records nothing: the name was made moments ago
// under the context current on this thread. The exchange leaves 0 behind, so a later release finds
// nothing to delete.
void GpuTexture::AbandonName()
{
    uint32_t name = m_name.exchange(0, std::memory_order_acq_rel);
    if (name != 0) {
        const GlFunctions& gl = CallingGl();
        gl.DeleteTextures(1, &name);
    }
    // Deleting a texture that is bound on the active unit makes GL fall back to texture 0 there,
    // so the binding the state shadow expects is put back afterwards.
    RestoreUnitBinding();
    m_desc = TextureDesc();
    m_mipCount = 0;
}

// Last step of each CreateStorage variant, after the levels are defined. It reads m_desc and
// m_mipCount, so both must be final by now, including the cases where the mip count was lowered to
// 1.
bool GpuTexture::FinishCreation()
{
    const GlFunctions& gl = CallingGl();
    // Uploads made during creation may have restored the unit's earlier binding; without this bind
    // the parameters below would land on another texture.
    Bind();
    gl.TexParameteri(m_target, GL_TEXTURE_BASE_LEVEL, static_cast<int32_t>(m_desc.baseLevel));
    // An explicit maxLevelCount takes precedence over the allocated count. With 9 levels and
    // maxLevelCount 4, the limit is computed from 4.
    ApplyMaxLevel(m_desc.maxLevelCount != 0 ? m_desc.maxLevelCount : m_mipCount);
    // Passed with force because m_sampler may still hold the state of an earlier texture of this
    // object, while the new GL name starts with GL's own defaults.
    ApplySamplerState(PredefinedStates::Sampler(TextureFormatIsDepth(m_desc.format) ? kDepthSampler : kDefaultSampler),
                      true);
    tracked = true;
    RestoreUnitBinding();
    // A new texture at the address of a destroyed one is live for the commands recorded from now.
    if (RenderDevice* device = RenderDevice::Get()) {
        if (RenderContext* main = device->MainContext())
            main->ForgetDestroyed(this);
    }
    uint32_t name = Name();
    if (name != 0 && gl.IsTexture(name))
        return true;
    AbandonName();
    return false;
}

bool GpuTexture::CreateStorage(const TextureDesc& desc)
{
    return CreateStorage2D(desc, nullptr, 0);
}

// The checks come before CreateName, so a rejected descriptor leaves neither a GL name nor a
// changed object. Past that point a failure is detected and cleaned up by FinishCreation.
bool GpuTexture::CreateStorage2D(const TextureDesc& desc, const TextureLevelData* levels, uint64_t byteCount)
{
    const TextureFormatInfo* info = FindTextureFormat(desc.format);
    if (!info || desc.width == 0 || desc.height == 0)
        return false;
    const void* base = LevelData(levels, 0, std::max(desc.mipLevels, 1u));
    // A short level 0 would make GL read past the caller's block (or reject a compressed image).
    if (base && byteCount < TextureFormatSize(desc.width, desc.height, desc.format))
        return false;
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    const GlFunctions& gl = CallingGl();
    bool multisample = desc.samples >= 2;
    CreateName(multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D);
    m_desc = desc;
    // Set while the texture has no storage yet, so that the allocation below is made with the
    // requested memory layout.
    if (desc.cpuMappable && caps.intelMapTexture)
        gl.TexParameteri(m_target, GL_TEXTURE_MEMORY_LAYOUT_INTEL, GL_LAYOUT_LINEAR_CPU_CACHED_INTEL);
    m_mipCount = ComputeMipCount(desc);
    int32_t width = static_cast<int32_t>(desc.width);
    int32_t height = static_cast<int32_t>(desc.height);
    if (!multisample) {
        // Immutable storage allocates the whole chain in one call, needs a sized format, and gets
        // its pixels by sub-image upload afterwards. The other branches define only the base level
        // here, with its pixels, and leave the rest to the mip step below.
        if (caps.textureStorage) {
            gl.TexStorage2D(m_target, static_cast<int32_t>(m_mipCount), info->SizedFormat(), width, height);
            if (base)
                UploadSubImageNow(0, 0, 0, desc.width, desc.height, desc.format, base);
        } else if (info->blockCompressed) {
            gl.CompressedTexImage2D(m_target, static_cast<int32_t>(desc.baseLevel), info->internalFormat, width, height,
                                    0, static_cast<int32_t>(TextureFormatSize(desc.width, desc.height, desc.format)),
                                    base);
        } else {
            gl.TexImage2D(m_target, static_cast<int32_t>(desc.baseLevel), static_cast<int32_t>(info->internalFormat),
                          width, height, 0, info->pixelFormat, info->pixelType, base);
        }
        if (m_mipCount > 1) {
            // UploadSubImageNow restores the unit's previous binding when it is done, so the
            // texture must be bound again before the calls below act on the target.
            Bind();
            // Explicit levels win over generated ones. Compressed formats also go this way, as
            // their levels come from the caller and are not generated from the base.
            if (desc.mipLevels > 1 || info->blockCompressed)
                UploadMipChain(desc.mipLevels, levels, byteCount);
            else if (caps.mipmapGeneration)
                gl.GenerateMipmap(m_target);
            else
                m_mipCount = 1;
        }
    } else if (caps.multisampleTextureStorage) {
        // Multisample textures cannot take client pixels, so `levels` is not uploaded on this
        // path. GL_TRUE asks for fixed sample locations, which GL requires when such a texture is
        // attached beside renderbuffers.
        gl.TexStorage2DMultisample(m_target, static_cast<int32_t>(desc.samples), info->internalFormat, width, height,
                                   GL_TRUE);
    } else {
        gl.TexImage2DMultisample(m_target, static_cast<int32_t>(desc.samples), info->internalFormat, width, height,
                                 GL_TRUE);
    }
    return FinishCreation();
}

// Walks the chain below the base level while keeping a running byte total that starts with level
// 0. It works from m_desc and on GL_TEXTURE_2D, so the descriptor must be set and the texture
// bound before the call.
void GpuTexture::UploadMipChain(uint32_t count, const TextureLevelData* levels, uint64_t byteCount)
{
    const TextureFormatInfo* info = FindTextureFormat(m_desc.format);
    if (!info || count <= 1)
        return;
    uint64_t total = TextureFormatSize(m_desc.width, m_desc.height, m_desc.format);
    bool withData = levels != nullptr;
    // The base level already uses up the caller's block, so no bytes are left for level 1.
    if (withData && total >= byteCount)
        return;
    bool storage = RenderDevice::CurrentCaps().textureStorage;
    const GlFunctions& gl = CallingGl();
    uint32_t width = m_desc.width;
    uint32_t height = m_desc.height;
    for (uint32_t level = 1; level < count; ++level) {
        width = Half(width);
        height = Half(height);
        uint32_t size = TextureFormatSize(width, height, m_desc.format);
        // Added before the level is uploaded, so the test below covers the level's last byte. At 4
        // bytes a pixel, an 8x8 chain runs 256, 320, 336, 340; with byteCount 336, level 2 is
        // still uploaded and the loop then ends.
        total += size;
        const void* data = withData ? LevelData(levels, level, m_desc.mipLevels) : nullptr;
        if (withData && total > byteCount) {
            // With immutable storage the level already exists and there is nothing left to do.
            // Otherwise the pointer is cleared, so GL does not read past the end of the block.
            if (storage)
                break;
            data = nullptr;
        }
        if (storage) {
            if (data) {
                UploadSubImageNow(static_cast<int32_t>(level), 0, 0, width, height, m_desc.format, data);
                // The upload put the unit's old binding back; callers expect the texture to be
                // bound still when the chain is finished.
                Bind();
            }
        } else if (info->blockCompressed) {
            gl.CompressedTexImage2D(GL_TEXTURE_2D, static_cast<int32_t>(level), info->internalFormat,
                                    static_cast<int32_t>(width), static_cast<int32_t>(height), 0,
                                    static_cast<int32_t>(size), data);
        } else {
            gl.TexImage2D(GL_TEXTURE_2D, static_cast<int32_t>(level), static_cast<int32_t>(info->internalFormat),
                          static_cast<int32_t>(width), static_cast<int32_t>(height), 0, info->pixelFormat,
                          info->pixelType, data);
        }
        if (withData && total >= byteCount)
            break;
    }
}

// The lowest branch in the chain wins when several format bits are set, and 0x08 is tested last:
// 0x28 gives kRgba8, not the single-channel choice. With none of these bits the result stays
// kNone.
uint32_t GpuTexture::FormatFromFlags(uint32_t formatFlags)
{
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    uint32_t format = TextureFormatId::kNone;
    if (formatFlags & 0x01)
        format = TextureFormatId::kDxt1;
    else if (formatFlags & 0x02)
        format = TextureFormatId::kDxt5;
    else if (formatFlags & 0x04)
        format = TextureFormatId::kEtc2;
    else if (formatFlags & 0x10)
        format = TextureFormatId::kRgb8;
    else if (formatFlags & 0x20)
        format = TextureFormatId::kRgba8;
    else if (formatFlags & 0x08)
        format = caps.renderableR8 ? TextureFormatId::kR8 : TextureFormatId::kRgb565;
    // The sRGB bit only modifies a format already chosen. 0x82 gives the id after kDxt5 where the
    // device supports sRGB; 0x88 keeps its format, because the single-channel choices are not in
    // the switch.
    if ((formatFlags & 0x80) && caps.srgbTextures) {
        // Each colour format's sRGB twin is the id after it.
        switch (format) {
        case TextureFormatId::kRgba8:
        case TextureFormatId::kRgb8:
        case TextureFormatId::kDxt1:
        case TextureFormatId::kDxt5:
        case TextureFormatId::kEtc2: format += 1; break;
        default: break;
        }
    }
    return format;
}

// Slices the block into level records and leaves the size checks against byteCount to
// CreateStorage2D and UploadMipChain. Nothing is returned, so on failure the only sign is that no
// new name was made.
void GpuTexture::CreateFromPixels(uint32_t width, uint32_t height, const void* pixels, uint32_t mipLevels,
                                  uint64_t byteCount, bool autoMips, bool repeat, uint32_t formatFlags,
                                  uint32_t maxLevelCount)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = FormatFromFlags(formatFlags);
    desc.mipLevels = mipLevels;
    desc.maxLevelCount = maxLevelCount;
    desc.autoMips = autoMips;
    bool created = false;
    if (pixels) {
        uint32_t count = std::max(mipLevels, 1u);
        std::vector<TextureLevelData> levels(count);
        uint64_t offset = 0;
        uint32_t levelWidth = width;
        uint32_t levelHeight = height;
        for (uint32_t level = 0; level < count; ++level) {
            // Levels are packed without gaps, each starting where the previous one ends. For 8x8
            // at 4 bytes a pixel the offsets are 0, 256, 320 and 336.
            levels[level].data = static_cast<const uint8_t*>(pixels) + offset;
            offset += TextureFormatSize(levelWidth, levelHeight, desc.format);
            levelWidth /= 2;
            levelHeight /= 2;
        }
        // The records live in a local vector, which is enough because creation uploads on this
        // thread and is done with them when it returns.
        created = CreateStorage2D(desc, levels.data(), byteCount);
    } else {
        created = CreateStorage(desc);
    }
    // Must follow creation, because FinishCreation forces the default sampler onto the new texture
    // and would overwrite an earlier choice.
    if (created)
        UpdateSamplerDesc(PredefinedStates::Sampler(repeat ? kRepeatTrilinearSampler : kClampTrilinearSampler));
}

// No byte count is passed here, so each non-null level pointer must cover the full size of its
// level in desc.format; nothing in this method can detect a short block.
bool TextureCube::CreateStorage(const TextureDesc& desc, const TextureLevelData* const* faces)
{
    const TextureFormatInfo* info = FindTextureFormat(desc.format);
    if (!info || desc.width == 0 || desc.height == 0)
        return false;
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    const GlFunctions& gl = CallingGl();
    CreateName(GL_TEXTURE_CUBE_MAP);
    m_desc = desc;
    m_mipCount = ComputeMipCount(desc);
    int32_t width = static_cast<int32_t>(desc.width);
    int32_t height = static_cast<int32_t>(desc.height);
    // Tolerates a missing face array as well as a missing face, since LevelData answers null for a
    // null level array.
    auto faceData = [&](size_t face, uint32_t level) -> const void* {
        return faces ? LevelData(faces[face], level, std::max(desc.mipLevels, 1u)) : nullptr;
    };
    // Takes m_mutex itself, and std::mutex is not recursive, so it must not be called with the
    // texture lock held. It also leaves the unit with its old binding, which is why Bind() follows
    // the upload loops below.
    auto subImage = [&](uint32_t face, int32_t level, uint32_t w, uint32_t h, const void* data) {
        std::lock_guard lock(m_mutex);
        Bind();
        if (info->blockCompressed)
            gl.CompressedTexSubImage2D(face, level, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                       info->internalFormat, static_cast<int32_t>(TextureFormatSize(w, h, desc.format)),
                                       data);
        else
            gl.TexSubImage2D(face, level, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), info->pixelFormat,
                             info->pixelType, data);
        RestoreUnitBinding();
    };
    auto image = [&](uint32_t face, int32_t level, uint32_t w, uint32_t h, const void* data) {
        if (info->blockCompressed)
            gl.CompressedTexImage2D(face, level, info->internalFormat, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                    0, static_cast<int32_t>(TextureFormatSize(w, h, desc.format)), data);
        else
            gl.TexImage2D(face, level, static_cast<int32_t>(info->internalFormat), static_cast<int32_t>(w),
                          static_cast<int32_t>(h), 0, info->pixelFormat, info->pixelType, data);
    };
    if (caps.textureStorage) {
        gl.TexStorage2D(GL_TEXTURE_CUBE_MAP, static_cast<int32_t>(m_mipCount), info->SizedFormat(), width, height);
        for (size_t face = 0; face < kCubeFaces.size(); ++face) {
            // Storage for all six faces already exists, so a face without pixels can be skipped.
            if (const void* data = faceData(face, 0))
                subImage(kCubeFaces[face], 0, desc.width, desc.height, data);
        }
    } else {
        for (size_t face = 0; face < kCubeFaces.size(); ++face)
            image(kCubeFaces[face], static_cast<int32_t>(desc.baseLevel), desc.width, desc.height, faceData(face, 0));
    }
    Bind();
    if (m_mipCount > 1) {
        if (desc.mipLevels > 1 || info->blockCompressed) {
            for (size_t face = 0; face < kCubeFaces.size(); ++face) {
                uint32_t w = desc.width;
                uint32_t h = desc.height;
                for (uint32_t level = 1; level < desc.mipLevels; ++level) {
                    w = Half(w);
                    h = Half(h);
                    const void* data = faceData(face, level);
                    if (caps.textureStorage) {
                        // A null level is skipped only with immutable storage; in the other branch
                        // it must still be defined, with undefined contents, to keep the chain
                        // complete.
                        if (data)
                            subImage(kCubeFaces[face], static_cast<int32_t>(level), w, h, data);
                    } else {
                        image(kCubeFaces[face], static_cast<int32_t>(level), w, h, data);
                    }
                }
            }
            Bind();
        } else if (caps.mipmapGeneration) {
            gl.GenerateMipmap(GL_TEXTURE_CUBE_MAP);
        } else {
            m_mipCount = 1;
        }
    }
    return FinishCreation();
}

// Uses mutable images on each device, so every level is specified by its own call, with or without
// pixels. As with cube maps, the caller's level blocks must be large enough, since no size is
// passed in.
bool Texture3D::CreateStorage(const TextureDesc& desc, const TextureLevelData* levels)
{
    const TextureFormatInfo* info = FindTextureFormat(desc.format);
    if (!info || desc.width == 0 || desc.height == 0 || desc.depth == 0)
        return false;
    const GlFunctions& gl = CallingGl();
    CreateName(GL_TEXTURE_3D);
    m_desc = desc;
    m_mipCount = ComputeMipCount(desc);
    uint32_t levelCount = std::max(desc.mipLevels, 1u);
    auto image = [&](uint32_t level, uint32_t w, uint32_t h, uint32_t d) {
        // Level 0 of the caller's data goes to desc.baseLevel, while the others keep their own
        // index.
        gl.TexImage3D(GL_TEXTURE_3D, static_cast<int32_t>(level == 0 ? desc.baseLevel : level),
                      static_cast<int32_t>(info->internalFormat), static_cast<int32_t>(w), static_cast<int32_t>(h),
                      static_cast<int32_t>(d), 0, info->pixelFormat, info->pixelType,
                      LevelData(levels, level, levelCount));
    };
    image(0, desc.width, desc.height, desc.depth);
    if (m_mipCount > 1) {
        if (desc.mipLevels > 1) {
            uint32_t w = desc.width;
            uint32_t h = desc.height;
            uint32_t d = desc.depth;
            for (uint32_t level = 1; level < desc.mipLevels; ++level) {
                w = Half(w);
                h = Half(h);
                // Depth shrinks along with the other sides in a 3D texture: 8x4x2 is followed by
                // 4x2x1, 2x1x1 and 1x1x1. Array layers, by contrast, keep their number on every
                // level.
                d = Half(d);
                image(level, w, h, d);
            }
        } else if (!info->blockCompressed && RenderDevice::CurrentCaps().mipmapGeneration) {
            gl.GenerateMipmap(GL_TEXTURE_3D);
        } else {
            m_mipCount = 1;
        }
    }
    return FinishCreation();
}

// Allocates only; the descriptor's depth is the layer count and no pixels are taken.
bool Texture2DArray::CreateStorage(const TextureDesc& desc)
{
    const TextureFormatInfo* info = FindTextureFormat(desc.format);
    if (!info || desc.width == 0 || desc.height == 0 || desc.depth == 0)
        return false;
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    const GlFunctions& gl = CallingGl();
    bool multisample = desc.samples >= 2;
    CreateName(multisample ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_ARRAY);
    m_desc = desc;
    m_mipCount = ComputeMipCount(desc);
    int32_t layers = static_cast<int32_t>(desc.depth);
    // GL wants the compressed size of the whole level, so the size of one layer is multiplied by
    // the layer count. The null pointer reserves the level without filling it.
    auto image = [&](int32_t level, uint32_t w, uint32_t h) {
        if (info->blockCompressed)
            gl.CompressedTexImage3D(m_target, level, info->internalFormat, static_cast<int32_t>(w),
                                    static_cast<int32_t>(h), layers, 0,
                                    static_cast<int32_t>(TextureFormatSize(w, h, desc.format) * desc.depth), nullptr);
        else
            gl.TexImage3D(m_target, level, static_cast<int32_t>(info->internalFormat), static_cast<int32_t>(w),
                          static_cast<int32_t>(h), layers, 0, info->pixelFormat, info->pixelType, nullptr);
    };
    if (!multisample) {
        if (caps.textureStorage)
            gl.TexStorage3D(m_target, static_cast<int32_t>(m_mipCount), info->SizedFormat(),
                            static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height), layers);
        else
            image(static_cast<int32_t>(desc.baseLevel), desc.width, desc.height);
        if (m_mipCount > 1) {
            if (desc.mipLevels > 1) {
                uint32_t w = desc.width;
                uint32_t h = desc.height;
                // The storage test keeps the loop from running after TexStorage3D, which has
                // already allocated the chain and made it immutable; GL rejects a new image
                // specification for such a texture.
                for (uint32_t level = 1; level < desc.mipLevels && !caps.textureStorage; ++level) {
                    w = Half(w);
                    h = Half(h);
                    image(static_cast<int32_t>(level), w, h);
                }
            } else if (!info->blockCompressed && caps.mipmapGeneration) {
                // The base level has no contents yet, so on the mutable path this call serves to
                // get the lower levels allocated.
                gl.GenerateMipmap(m_target);
            } else {
                m_mipCount = 1;
            }
        }
    } else if (caps.multisampleTextureStorage) {
        gl.TexStorage3DMultisample(m_target, static_cast<int32_t>(desc.samples), info->internalFormat,
                                   static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height), layers, GL_TRUE);
    } else {
        gl.TexImage3DMultisample(m_target, static_cast<int32_t>(desc.samples), info->internalFormat,
                                 static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height), layers, GL_TRUE);
    }
    return FinishCreation();
}

void GpuTexture::ReleaseGLTexture()
{
    // The exchange hands the name to exactly one caller, so a repeated or concurrent release sees
    // 0 and does not delete again.
    uint32_t name = m_name.exchange(0, std::memory_order_acq_rel);
    if (name != 0) {
        NotifyDestroyed(this);
        const uint64_t losses = m_nameLosses;
        // Captures the name and loss count by value and not `this`, because the command may run
        // after the object is destroyed or has been given a new texture.
        texture_detail::RunOrRecord([name, losses](RenderContext& context) {
            // A name of a context a reset tore down may now be another texture's.
            if (losses != CurrentContextLosses())
                return;
            const GlFunctions& gl = context.Gl();
            if (gl.IsTexture(name))
                gl.DeleteTextures(1, &name);
            // A deleted name still shadowed on a draw unit would let a new texture with the same
            // name pass as bound. Unit 0 holds only passing binds and the default texture.
            int32_t units = std::min(RenderDevice::CurrentCaps().maxTextureImageUnits, GlStateShadow::kTextureUnits);
            if (units < 2)
                return;
            GlStateShadow& shadow = context.Shadow();
            for (int32_t unit = 1; unit < units; ++unit) {
                if (shadow.textureNames[size_t(unit)] != name)
                    continue;
                gl.ActiveTexture(GL_TEXTURE0 + static_cast<uint32_t>(unit));
                // The active unit is not switched back, so the shadow has to record the change;
                // otherwise later binds would go to a unit other than the one the shadow names.
                shadow.activeTextureUnit = unit;
                gl.BindTexture(GL_TEXTURE_2D, 0);
                shadow.textureNames[size_t(unit)] = 0;
                shadow.textureTargets[size_t(unit)] = GL_TEXTURE_2D;
                break;
            }
        });
    }
    // Reset at once even when the deletion is only recorded, so the object can be created anew
    // without waiting for it.
    m_desc = TextureDesc();
    m_mipCount = 0;
}

uint32_t GpuTexture::DepthClearFlags(const GpuTexture* texture)
{
    // 6 is the depth bit 2 combined with 4 for stencil. Only kDepth24Stencil8 gets both.
    constexpr uint32_t kDepth = 2;
    constexpr uint32_t kDepthAndStencil = 6;
    if (texture && texture->m_desc.format == TextureFormatId::kDepth24Stencil8)
        return kDepthAndStencil;
    return kDepth;
}

// Which arguments count depends on the target: `faceTarget` matters only for cube maps, `layer`
// only for 3D and array textures. Multisample targets ignore `level` and attach level 0, the only
// one they have.
void GpuTexture::AttachAsColour(int32_t level, int32_t layer, uint32_t faceTarget) const
{
    const GlFunctions& gl = CallingGl();
    uint32_t name = Name();
    switch (m_target) {
    case GL_TEXTURE_2D: gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, level); break;
    case GL_TEXTURE_2D_MULTISAMPLE:
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, name, 0);
        break;
    case GL_TEXTURE_CUBE_MAP: gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, faceTarget, name, level); break;
    case GL_TEXTURE_3D:
        gl.FramebufferTexture3D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_3D, name, level, layer);
        break;
    case GL_TEXTURE_2D_ARRAY: gl.FramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, name, level, layer); break;
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
        gl.FramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, name, 0, layer);
        break;
    // An object that was never created still has kNoTarget and ends here, leaving the
    // framebuffer's current attachment as it was.
    default: break;
    }
}

// Passes m_target as the texture target, so this suits 2D and 2D multisample textures; cube and
// layered targets are not accepted by this GL call. Without `withStencil` an existing stencil
// attachment stays in place.
void GpuTexture::AttachAsDepth(bool withStencil) const
{
    const GlFunctions& gl = CallingGl();
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, m_target, Name(), 0);
    if (withStencil)
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, m_target, Name(), 0);
}

}
