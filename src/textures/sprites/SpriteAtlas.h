#pragma once

#include "core/HashTable.h"
#include "core/SharedPtr.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class DecodedImage;
class TextureGroupSource;

// What limits the size of new pages: the device's video-memory level (0 is the lowest, which
// caps normal pages at 2048) and its maximum texture size.
struct SpriteAtlasLimits {
    int32_t videoMemoryLevel = 4;
    int32_t maxTextureSize = 4096;
};

// The interface's sprite atlas: entries (SpriteRef) placed into square page textures, each with
// texture coordinates in its page's slot table. A reset (device loss, renderer teardown) drops
// every page and queues the entries that can be loaded again, largest canvas first; once the
// atlas is attached again the texture manager's frame step loads and places them.
//
// Main thread only; pages and entries may be released on any thread.
class SpriteAtlas {
public:
    // Normal pages are 4096 (kept 15 s), small-page entries (bit 17 of a non-negative key) 1536
    // (kept 10 min).
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kSmallPageSize = 1536;
    static constexpr uint32_t kRetentionMs = 15000;
    static constexpr uint32_t kSmallRetentionMs = 600000;
    static constexpr int64_t kSmallPageKeyBit = 0x20000;
    // Normal pages at the lowest video-memory level.
    static constexpr uint32_t kLowMemoryPageSize = 2048;

    // Loads the image of a pending entry by its key and places it (the text and interface side).
    // Answers false when the entry can never be placed (its image is missing for good, or larger
    // than any page), which drops it from the pending list instead of trying every frame.
    using Loader = std::function<bool(SpriteAtlas& atlas, const SpriteRefPtr& entry)>;

    struct Allocation {
        SharedPtr<SpriteAtlasPage> page;
        int32_t slot = -1;
        uint64_t placementId = 0;
        AtlasRect rect;
    };

    explicit SpriteAtlas(const SpriteAtlasLimits& limits);
    // Unplaces every entry and drops every page.
    ~SpriteAtlas();
    SpriteAtlas(const SpriteAtlas&) = delete;
    SpriteAtlas& operator=(const SpriteAtlas&) = delete;

    // Connects the atlas to its loader; AddImage answers empty and nothing pending is loaded
    // until then. Reset detaches it again.
    void Attach(Loader loader);
    // Connects the atlas to the sprite archive: keyed entries are loaded by LoadSprite.
    // `sprites` (not owned) must outlive the attachment.
    void AttachSprites(TextureGroupSource& sprites);
    // While the device's main context is lost or being reset nothing is loaded; entries wait in
    // the pending list.
    void SetContextUsable(bool usable) { m_contextUsable = usable; }
    [[nodiscard]] bool IsContextUsable() const { return m_contextUsable; }

    // The entry of a key: the placed one (on the preferred page when one is given, else on the
    // first page of the key's page group), or a new one that is loaded at once when it can be and
    // otherwise waits in the pending list. Empty for -1 and for a missing key with bit 17 set
    // (every added image's key among them): those are never loaded.
    [[nodiscard]] SpriteRefPtr Find(int64_t key, SpriteAtlasPage* preferred = nullptr);
    // Loads the sprite of a keyed entry from the sprite archive, makes its variant (edge-repeating
    // padding, outlines, shadow) and places it with inset 1 and the sprite's own size as full
    // size. The entry stays unplaced while the file is missing, not yet there or not decodable;
    // false only when the image can never be placed (larger than any page).
    [[nodiscard]] bool LoadSprite(const SpriteRefPtr& entry, SpriteAtlasPage* preferred);
    // Key lists whose keys are pinned (the preload list); each occurrence of a key counts once
    // in the pin count of an entry Find creates. The list (not owned) must outlive its
    // registration.
    void RegisterPreloadList(const std::vector<int64_t>* keys);
    void UnregisterPreloadList(const std::vector<int64_t>* keys);
    // Keeps a sprite key loaded for a component (by its id): the key joins the component's pin
    // list once. Every entry of the key, placed or pending, and every entry Find makes for it
    // later counts each component pin once in both its pin count (it stays pending while its
    // image is missing) and its user count (its placement is kept); then the key is asked for at
    // once. False, with nothing changed, when the component has the key pinned already.
    bool PinForComponent(int32_t componentId, int64_t key);
    // The keys a component has pinned, in pin order; null when it has none.
    [[nodiscard]] const std::vector<int64_t>* ComponentPins(int32_t componentId) const;
    [[nodiscard]] bool IsAttached() const { return m_attached; }
    void SetLimits(const SpriteAtlasLimits& limits) { m_limits = limits; }

    // The size of a new page for the key: the size class, capped at the lowest video-memory
    // level and at the maximum texture size.
    [[nodiscard]] uint32_t PageSizeFor(int64_t key) const;

    // A rectangle for the key on the first qualifying page (the preferred page alone when one is
    // given, else the pages of the key's size class), or on a new page. An image larger than the
    // page the key would get makes no page and answers slot -1.
    [[nodiscard]] Allocation Allocate(int64_t key, int32_t width, int32_t height, SpriteAtlasPage* preferred);
    // Allocates, uploads the pixels, fills the slot record and points entry and page at each
    // other. False, with the entry left unplaced and nothing written, when no page can take it.
    bool Place(const SpriteRefPtr& entry, const DecodedImage& image, int32_t inset, int32_t fullWidth,
               int32_t fullHeight, SpriteAtlasPage* preferred);
    // An image placed under a fresh negative key with its own size and margins; empty while the
    // atlas is detached.
    [[nodiscard]] SpriteRefPtr AddImage(const DecodedImage& image, int32_t inset, SpriteAtlasPage* preferred);
    // Drops every page, unplaces every entry and queues those with a loadable key (non-negative,
    // bit 17 clear) largest canvas area first; detaches the atlas.
    void Reset();

    // The frame step of the pending list: an entry only the list holds, unchanged and unpinned, is
    // dropped; otherwise, while attached and the context is usable, it is loaded and placed, and
    // dropped once placed.
    void StepPending();
    // The frame step of the placed entries, at `nowNs` on the steady clock. A placement that
    // only the atlas holds (one reference, no users) is stamped to go after its page's retention
    // time (at once with `expireAtOnce`); held or used again before then it is kept and its stamp
    // cleared. Once its time has passed its rectangle and slot go back to the page and the entry
    // is unplaced and let go, so that a later Find loads it anew. A page left with no placement
    // leaves the page list.
    void ExpireUnused(int64_t nowNs);
    // Puts an entry in the pending list (the lookup side, for entries it cannot place at once).
    void QueuePending(const SpriteRefPtr& entry) { m_pending.push_back(entry); }

    [[nodiscard]] const std::vector<SharedPtr<SpriteAtlasPage>>& Pages() const { return m_pages; }
    [[nodiscard]] const std::vector<SpriteRefPtr>& Pending() const { return m_pending; }
    [[nodiscard]] int32_t NextPageId() const { return m_nextPageId; }

private:
    // Where a key is placed, for Find: a key may sit on several pages (of both groups, or on a
    // preferred page); pages are appended with rising ids, so the lowest id is the first page.
    struct PlacedKey {
        SpriteAtlasPage* page = nullptr;
        int32_t slot = -1;
    };

    void DropPages(bool queueLoadable);
    // Steps the slots of one page; true when the page has no placement left.
    [[nodiscard]] bool ExpirePageSlots(SpriteAtlasPage& page, int64_t nowNs);
    void ForgetPlacedKey(int64_t key, const SpriteAtlasPage* page, int32_t slot);
    [[nodiscard]] SpriteRefPtr FindPlaced(int64_t key, SpriteAtlasPage* preferred) const;
    [[nodiscard]] SharedPtr<SpriteAtlasPage> PageHandle(SpriteAtlasPage* page) const;

    SpriteAtlasLimits m_limits;
    Loader m_loader;
    bool m_attached = false;
    int32_t m_nextPageId = 0;
    // Keys of images added directly count down from -2 (-1 is no key).
    int64_t m_nextDirectKey = -2;
    std::vector<SharedPtr<SpriteAtlasPage>> m_pages;
    std::vector<SpriteRefPtr> m_pending;
    TextureGroupSource* m_sprites = nullptr;
    bool m_contextUsable = true;
    std::vector<const std::vector<int64_t>*> m_preloadLists;
    HashTable<int64_t, std::vector<PlacedKey>> m_placedKeys;
    HashTable<int32_t, std::vector<int64_t>> m_componentPins;
    // How many component pin lists name each key.
    HashTable<int64_t, int32_t> m_componentPinCounts;
};

} // namespace hvn
