#include "textures/TimedTextureList.h"

#include "gl/GpuTexture.h"
#include "textures/TextureManager.h"

#include <algorithm>
#include <chrono>

namespace hvn {

TimedTextureList::TimedTextureList(TextureManager& manager, TextureType imageKind, uint32_t textureFlags,
                                   Clock clock)
    : m_manager(manager)
    , m_imageKind(imageKind)
    , m_textureFlags(textureFlags)
    , m_clock(clock)
{
}

uint64_t TimedTextureList::SteadyMilliseconds()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1'000'000u;
}

void TimedTextureList::Add(int32_t imageId)
{
    // A copy of the reference: the manager's cache may drop its own before the upload ends.
    SharedPtr<TextureData> image = m_manager.GetTextureData(m_imageKind, imageId, m_textureFlags);
    if (!image)
        return;
    SharedPtr<GpuTexture> texture = GpuTexture::MakeShared2D(TextureManager::kTextureLabel);
    if (!texture)
        return;
    bool empty = image->width == 0 && image->height == 0 && image->byteSize == 0;
    if (!empty) {
        // The upload reads every level the image states in the format the flags choose; an image
        // that holds fewer bytes than that is refused rather than read past.
        if (!image->CoversLevels(GpuTexture::FormatFromFlags(m_textureFlags), 1))
            return;
        // The image's level count is also the texture's level limit; the sampler repeats and
        // the device fills the levels the image lacks.
        TextureManager::RunCreation([&] {
            texture->CreateFromPixels(image->width, image->height, image->pixels.Data(), image->mipCount,
                                      image->byteSize, true, true, m_textureFlags, image->mipCount);
        });
        // A texture that the device could not make is not kept, so a later lookup tries again
        // instead of drawing with nothing for good.
        if (texture->Name() == 0)
            return;
    }
    if (m_entries.size() == m_entries.capacity())
        m_entries.reserve(std::max<size_t>(1, m_entries.capacity() * 2));
    m_entries.push_back(Entry {imageId, std::move(texture), m_clock()});
}

GpuTexture* TimedTextureList::Use(int32_t imageId)
{
    if (imageId < 0)
        return nullptr;
    for (Entry& entry : m_entries) {
        if (entry.imageId == imageId) {
            entry.lastUse = m_clock();
            return entry.texture.Get();
        }
    }
    size_t before = m_entries.size();
    Add(imageId);
    return m_entries.size() > before ? m_entries.back().texture.Get() : nullptr;
}

} // namespace hvn
