#pragma once

#include "archive/ArchiveStatus.h"
#include "core/LruCache.h"
#include "text/Font.h"

#include <cstdint>
#include <memory>

namespace hvn {

class ArchiveStore;
class ConfigDefinitions;
class SpriteAtlas;
class SpriteAtlasPage;
struct ArchiveHandle;

// What the font cache asks of the sprite archive: that a bitmap font's sprite group is cached.
// Main thread only.
class FontSpriteSource {
public:
    virtual ~FontSpriteSource() = default;
    // Ready when the sprite's group is cached; otherwise it is requested.
    [[nodiscard]] virtual ArchiveStatus RequestSpriteGroup(int32_t spriteId) = 0;
};

// The running client's sprite source: the archive store's sprite archive (8).
class StoreFontSpriteSource final : public FontSpriteSource {
public:
    StoreFontSpriteSource(ArchiveStore& store, ArchiveHandle& sprites) : m_store(store), m_sprites(sprites) {}
    [[nodiscard]] ArchiveStatus RequestSpriteGroup(int32_t spriteId) override;

private:
    ArchiveStore& m_store;
    ArchiveHandle& m_sprites;
};

// The fonts handed to drawing code, by font id (and preferred atlas page): at most 64, the least
// recently used going first. A font evicted lives on while a caller holds its reference.
//
// Main thread only.
class FontCache {
public:
    static constexpr int32_t kCapacity = 64;

    FontCache(SpriteAtlas& atlas, FontSpriteSource& sprites, const ConfigDefinitions& registry,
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
    FontSpriteSource& m_sprites;
    const ConfigDefinitions& m_registry;
    LruCache<Font, kCapacity> m_fonts;
};

} // namespace hvn
