#include "textures/sprites/SpriteCache.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"
#include "textures/sprites/SpriteAtlas.h"

namespace hvn {

SpriteCache::SpriteCache(TextureGroupSource& groups, SpriteAtlas& atlas)
    : m_groups(groups)
    , m_atlas(atlas)
{
}

SharedPtr<SharedSprite> SpriteCache::Load(int32_t id, bool useMap)
{
    if (useMap) {
        if (SharedPtr<SharedSprite>* held = m_map.FindValue(id); held && *held)
            return *held;
    }
    if (id == -1)
        return SharedPtr<SharedSprite>();
    DataBlockRef file;
    if (m_groups.FetchGroup(file, TextureArchive::Sprite, id) != ArchiveStatus::Ready || !file)
        return SharedPtr<SharedSprite>();
    DecodedImageList images;
    PacketBuffer bytes = PacketBuffer::View(file->Data(), file->Size());
    if (!SpriteFile::Decode(images, bytes))
        return SharedPtr<SharedSprite>();
    SharedPtr<SharedSprite> sprite = MakeHeapShared<SharedSprite>();
    if (!sprite)
        return sprite;
    sprite->frames.resize(images.Size());
    for (size_t i = 0; i < images.Size(); ++i) {
        SpriteFrame& frame = sprite->frames[i];
        frame.width = images[i].Width();
        frame.height = images[i].Height();
        if (frame.width > 0 && frame.height > 0)
            frame.entry = m_atlas.AddImage(images[i], 0, nullptr);
    }
    if (useMap)
        m_map.FindOrInsert(id).iterator->value = sprite;
    return sprite;
}

SharedPtr<SharedSprite> SpriteCache::GetShared(SpriteHandle& handle)
{
    if (handle.sprite)
        return handle.sprite;
    if (!m_enabled)
        return SharedPtr<SharedSprite>();
    handle.sprite = Load(handle.id, false);
    return handle.sprite;
}

} // namespace hvn
