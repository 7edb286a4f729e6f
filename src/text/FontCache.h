#pragma once

#include "core/LruCache.h"
#include "text/Font.h"

#include <cstdint>
#include <memory>

namespace hvn {

class ConfigDefinitions;
class SpriteAtlas;
class SpriteAtlasPage;
class TextureGroupSource;

// The fonts handed to drawing code, by font id (and preferred atlas page): at most 64, the least
// recently used going first. A font evicted lives on while a caller holds its reference.
//
// Main thread only.
class FontCache {
public:
    static constexpr int32_t kCapacity = 64;

    // `sprites` answers whether a bitmap font's sprite group is cached (the sprite archive, 8).
    FontCache(SpriteAtlas& atlas, TextureGroupSource& sprites, const ConfigDefinitions& registry,
              int32_t capacity = kCapacity);
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The process's one cache (start-up makes it); null before. Installing replaces and frees
    // the old one.
    [[nodiscard]] static FontCache* Instance();
    static FontCache& Install(std::unique_ptr<FontCache> cache);
    static void Uninstall();

    // The cache key: the font id, or with a preferred page fontId | (page id + 1) << 16.
    [[nodiscard]] static uint32_t KeyOf(int32_t fontId, const SpriteAtlasPage* pagePreference);

    // The font, or the null reference while the registry has no face for the id or a bitmap
    // font's sprite group is not there yet (ask again on a later frame). Never adds to the
    // registry's font list. The reference stays valid until the next GetFont.
    [[nodiscard]] const FontRef& GetFont(int32_t fontId, const SharedPtr<SpriteAtlasPage>& pagePreference = {});

    [[nodiscard]] size_t Size() const { return m_fonts.Size(); }
    [[nodiscard]] int32_t Budget() const { return m_fonts.Remaining(); }
    [[nodiscard]] bool Contains(uint32_t key) const { return m_fonts.Contains(key); }

private:
    SpriteAtlas& m_atlas;
    TextureGroupSource& m_sprites;
    const ConfigDefinitions& m_registry;
    LruCache<Font, kCapacity> m_fonts;
};

} // namespace hvn
