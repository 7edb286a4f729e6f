/*
 * Loads small map images on demand and caches them by sprite id. A request looks in its cache
 * first, and only an entry still placed in the atlas counts as a hit; otherwise the file is
 * fetched, decoded and its first frame added anew. Component and map-element sprites go through
 * the same loading step but never share entries.
 */
#include "ui/MapSprites.h"

#include "core/PacketBuffer.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteRef.h"

namespace hvn {

namespace {

// Map images carry a one-pixel frame that the texture coordinates leave out.
constexpr int32_t kImageBorder = 1;

} // namespace

MapSprites::MapSprites(TextureGroupSource& sprites, SpriteAtlas& atlas, int32_t componentBudget,
                       int32_t mapElementBudget)
    : m_sprites(sprites)
    , m_atlas(atlas)
    , m_componentSprites(componentBudget)
    , m_mapElementSprites(mapElementBudget)
{
}

bool MapSprites::AddFirstFrame(int32_t spriteId, SharedPtr<SpriteRef>& out)
{
    DataBlockRef file;
    // Anything but Ready, a file still on its way included, ends the attempt with out untouched.
    if (m_sprites.FetchGroup(file, TextureArchive::Sprite, spriteId) != ArchiveStatus::Ready || !file)
        return false;
    PacketBuffer reader = PacketBuffer::View(file->Data(), file->Size());
    DecodedImageList frames;
    if (!SpriteFile::Decode(frames, reader) || frames.IsEmpty())
        return false;
    out = m_atlas.AddImage(frames[0], kImageBorder, nullptr);
    return true;
}

void MapSprites::Load(int32_t spriteId)
{
    if (spriteId < 0)
        return;
    // An added image the atlas let go (a lost device resets it) is never placed again by the
    // atlas: only a placed one is kept, anything else is loaded again.
    if (const SharedPtr<SpriteRef> cached = m_componentSprites.Find(uint64_t(spriteId)); cached && cached->IsPlaced())
        return;
    SharedPtr<SpriteRef> added;
    if (AddFirstFrame(spriteId, added))
        m_componentSprites.Put(added, uint64_t(spriteId));
}

SharedPtr<SpriteRef> MapSprites::GetOfElement(const std::array<int32_t, 4>& elementIds, int32_t spriteId)
{
    SharedPtr<SpriteRef> cached = m_componentSprites.Find(uint64_t(spriteId));
    if (cached && cached->IsPlaced())
        return cached;
    // All four sprites of the element are loaded together, so its other states are asked for
    // early. spriteId itself is not loaded: unless it is one of the four, the answer is whatever
    // the cache held.
    for (int32_t id : elementIds)
        Load(id);
    return m_componentSprites.Find(uint64_t(spriteId));
}

SharedPtr<SpriteRef> MapSprites::GetMapElementSprite(int32_t spriteId, int32_t alternativeId, bool useAlternative)
{
    int32_t id = useAlternative && alternativeId != -1 ? alternativeId : spriteId;
    if (id == -1)
        return SharedPtr<SpriteRef>();
    SharedPtr<SpriteRef> cached = m_mapElementSprites.Find(uint64_t(int64_t(id)));
    if (cached && cached->IsPlaced())
        return cached;
    SharedPtr<SpriteRef> added;
    // A failed load hands back the earlier entry, which is empty or no longer placed, so callers
    // still have to check it.
    if (!AddFirstFrame(id, added))
        return cached;
    return m_mapElementSprites.Put(added, uint64_t(int64_t(id)));
}

} // namespace hvn
