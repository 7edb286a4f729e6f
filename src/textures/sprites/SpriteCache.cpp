/*
 * Turns sprite ids into shared sprites whose frames sit in the atlas, and empties and refills
 * those same objects around a device release. Load and GetShared both rely on Place for the
 * decoding, and Load records each new sprite weakly through Remember, which lets a release find
 * sprites that only a handle holds. The released flag links the two halves: a release sets it, and
 * the next request for the sprite sees it and calls Place again.
 */
#include "textures/sprites/SpriteCache.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"
#include "textures/sprites/SpriteAtlas.h"

#include <algorithm>

namespace hvn {

SpriteCache::SpriteCache(TextureGroupSource& groups, SpriteAtlas& atlas)
    : GpuResource(GpuResourceKind::Device)
    , m_groups(groups)
    , m_atlas(atlas)
{
}

// The base takes the cache off the device's live set.
SpriteCache::~SpriteCache() = default;

bool SpriteCache::Place(int32_t id, SharedSprite& sprite)
{
    DataBlockRef file;
    if (m_groups.FetchGroup(file, TextureArchive::Sprite, id) != ArchiveStatus::Ready || !file)
        return false;
    DecodedImageList images;
    PacketBuffer bytes = PacketBuffer::View(file->Data(), file->Size());
    if (!SpriteFile::Decode(images, bytes))
        return false;
    // Reached only after a successful decode, so a failed attempt leaves the frames and the
    // released flag alone and the next request tries again.
    sprite.frames.clear();
    sprite.frames.resize(images.Size());
    for (size_t i = 0; i < images.Size(); ++i) {
        SpriteFrame& frame = sprite.frames[i];
        frame.width = images[i].Width();
        frame.height = images[i].Height();
        // A frame with a zero side gets no entry but still takes its index, so frame numbers keep
        // matching the file.
        if (frame.width > 0 && frame.height > 0)
            frame.entry = m_atlas.AddImage(images[i], 0, nullptr);
    }
    sprite.released = false;
    return true;
}

void SpriteCache::Remember(const SharedPtr<SharedSprite>& sprite)
{
    // The list is swept only at this limit, not on each call. With 50 sprites still alive after a
    // sweep the next limit is 100; with 20 it is 64 again.
    if (m_made.size() >= m_pruneAt) {
        std::erase_if(m_made, [](const WeakPtr<SharedSprite>& made) { return !made.Lock(); });
        m_pruneAt = std::max<size_t>(64, 2 * m_made.size());
    }
    m_made.push_back(WeakPtr<SharedSprite>(sprite));
}

SharedPtr<SharedSprite> SpriteCache::Load(int32_t id, bool useMap)
{
    if (useMap) {
        if (SharedPtr<SharedSprite>* held = m_map.FindValue(id); held && *held) {
            // Released by the device: placed again in the same object, or left without
            // entries (and asked again) while its file is not there.
            if ((*held)->released)
                (void)Place(id, **held);
            return *held;
        }
    }
    if (id == -1)
        return SharedPtr<SharedSprite>();
    SharedPtr<SharedSprite> sprite = MakeHeapShared<SharedSprite>();
    if (!sprite || !Place(id, *sprite))
        return SharedPtr<SharedSprite>();
    // Done with or without the map, since a device release must reach both kinds.
    Remember(sprite);
    if (useMap)
        m_map.FindOrInsert(id).iterator->value = sprite;
    return sprite;
}

SharedPtr<SharedSprite> SpriteCache::GetShared(SpriteHandle& handle)
{
    if (handle.sprite) {
        // While the cache is disabled a released sprite is still returned, with its frames'
        // entries empty.
        if (handle.sprite->released && m_enabled)
            (void)Place(handle.id, *handle.sprite);
        return handle.sprite;
    }
    if (!m_enabled)
        return SharedPtr<SharedSprite>();
    // Bypasses the map, so two handles with the same id get separate sprites. An empty result
    // leaves the handle unresolved and the next call tries again.
    handle.sprite = Load(handle.id, false);
    return handle.sprite;
}

void SpriteCache::ReleaseDeviceResources()
{
    // The icon table keeps its size but loses its icons until they are filled again from the
    // reloaded sprite.
    if (m_iconSpriteId != -1 && m_iconTableReset) {
        // A release empties the entries but keeps the frames themselves, so this count also holds
        // for a sprite that is already released.
        if (SharedPtr<SharedSprite>* icons = m_map.FindValue(m_iconSpriteId); icons && *icons)
            m_iconTableReset((*icons)->frames.size());
    }
    std::erase_if(m_made, [](const WeakPtr<SharedSprite>& made) {
        // The locked reference keeps the sprite alive while its entries are let go.
        const SharedPtr<SharedSprite> sprite = made.Lock();
        if (!sprite)
            return true;
        for (SpriteFrame& frame : sprite->frames)
            frame.entry.Reset();
        sprite->released = true;
        return false;
    });
    SetIconsBuilt(false);
}

void SpriteCache::ReleaseGLObjects()
{
    ReleaseDeviceResources();
}

// The phase is ignored: a second release finds the entries already empty, except for those placed
// in between.
void SpriteCache::OnDeviceReset(int32_t)
{
    ReleaseDeviceResources();
}

} // namespace hvn
