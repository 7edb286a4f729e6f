/*
 * Uploads a block of RGBA pixels into a one-level GPU texture and hands it out as a world map
 * image. A refused size or failed storage yields null, so callers get an image only once its
 * pixels are stored.
 */
#include "ui/WorldMapTexture.h"

#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"

namespace hvn {

namespace {

// The predefined sampler that filters nearest and clamps.
constexpr int32_t kNearestClampSampler = 1;

} // namespace

// Both are defined here because the header only forward-declares Texture2D, which the unique_ptr
// member needs complete.
WorldMapTexture::WorldMapTexture() = default;
WorldMapTexture::~WorldMapTexture() = default;

std::unique_ptr<WorldMapImage> WorldMapTexture::Create(const uint8_t* rgba, int32_t width, int32_t height)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return nullptr;
    std::unique_ptr<WorldMapTexture> image(new WorldMapTexture());
    image->m_texture = std::make_unique<Texture2D>();
    image->m_texture->SetDebugLabel("TextureManager GetHALTexture 2D");
    TextureDesc desc;
    desc.width = uint32_t(width);
    desc.height = uint32_t(height);
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    TextureLevelData level;
    level.data = rgba;
    // Widened before multiplying so large sizes cannot overflow 32 bits; 256 x 128 gives 131072
    // bytes.
    level.size = uint64_t(width) * uint64_t(height) * 4;
    if (!image->m_texture->CreateStorage2D(desc, &level, level.size))
        return nullptr;
    image->m_texture->SetSamplerState(PredefinedStates::Sampler(kNearestClampSampler), true);
    return image;
}

void WorldMapTexture::ReleaseGLObjects()
{
    if (m_texture)
        m_texture->Release();
}

GpuTexture* WorldMapTexture::Texture()
{
    return m_texture && m_texture->Name() != 0 ? m_texture.get() : nullptr;
}

} // namespace hvn
