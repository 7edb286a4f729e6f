/*
 * Hands out fonts from a least-recently-used list and builds missing ones on demand. GetFont tries
 * the list, then needs a face in the registry and, for a bitmap font, a ready sprite group before
 * it makes a Font. Failures are not stored, so each later call tries again.
 */
#include "text/FontCache.h"

#include "core/HeapShared.h"
#include "definitions/ConfigDefinitions.h"
#include "text/FontFace.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlasPage.h"

namespace hvn {

namespace {
std::unique_ptr<FontCache> g_fontCache;
// Gives GetFont something lasting to refer to when it has no font.
const FontRef kNoFont;
} // namespace

FontCache::FontCache(SpriteAtlas& atlas, TextureGroupSource& sprites, const ConfigDefinitions& registry,
                     int32_t capacity)
    : m_atlas(atlas)
    , m_sprites(sprites)
    , m_registry(registry)
    , m_fonts(capacity)
{
}

FontCache::~FontCache() = default;

FontCache* FontCache::Instance()
{
    return g_fontCache.get();
}

FontCache& FontCache::Install(std::unique_ptr<FontCache> cache)
{
    // Frees the former cache, ending references GetFont returned from it. The new one must not be
    // null, as it is dereferenced next.
    g_fontCache = std::move(cache);
    return *g_fontCache;
}

void FontCache::Uninstall()
{
    g_fontCache.reset();
}

uint32_t FontCache::KeyOf(int32_t fontId, const SpriteAtlasPage* pagePreference)
{
    if (pagePreference == nullptr)
        return uint32_t(fontId);
    // The +1 keeps page 0 apart from no preference: font 5 on page 0 gives 65541, without a page
    // 5. Font ids must fit in 16 bits to stay clear of the page part.
    return uint32_t(fontId) | uint32_t(pagePreference->pageId + 1) << 16;
}

const FontRef& FontCache::GetFont(int32_t fontId, const SharedPtr<SpriteAtlasPage>& pagePreference)
{
    const uint32_t key = KeyOf(fontId, pagePreference.Get());
    if (const FontRef* hit = m_fonts.FindReference(key); hit != nullptr && *hit)
        return *hit;
    // Looked up without inserting: ids come from scripts, and an entry per unknown id would grow
    // the list without bound.
    const SharedRef<FontFace>* face = m_registry.Fonts().Find(fontId);
    if (face == nullptr || !*face)
        return kNoFont;
    // The negative id is tested first, so no group is requested for a face without an image.
    if (!(*face)->IsOutline()
        && ((*face)->imageId < 0
            || m_sprites.RequestGroup(TextureArchive::Sprite, (*face)->imageId) != ArchiveStatus::Ready))
        return kNoFont;
    FontRef font = MakeHeapShared<Font>(m_atlas, *face, pagePreference);
    if (!font)
        return kNoFont;
    return m_fonts.Put(font, key);
}

} // namespace hvn
