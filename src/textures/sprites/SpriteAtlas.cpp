/*
 * Places sprite images into shared square page textures and tracks which entry sits where. Find
 * looks a key up in m_placedKeys or makes a new entry, which the attached loader fills at once or
 * StepPending retries later; loading runs from LoadSprite through Place and Allocate to the page's
 * TryPlace. A placed entry and its page hold references to each other, so a placement has to be
 * ended by ExpirePageSlots or DropPages, which clear the entry's page. m_placedKeys stores raw
 * page pointers and must therefore be updated before a page is let go.
 */
#include "textures/sprites/SpriteAtlas.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureFormat.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"
#include "textures/sprites/SpriteKey.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace hvn {

namespace {

// The low byte is the alpha in these two, unlike the rgb value AddShadow takes, which is 0xRRGGBB
// with no alpha.
constexpr uint32_t kOpaqueBlack = 0x000000FF;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;

// `image` gains a transparent one-pixel border, and every transparent pixel whose upper-left
// neighbour was opaque before takes the colour: a shadow one pixel down and to the right.
bool AddShadow(DecodedImage& image, uint32_t rgb)
{
    DecodedImage before;
    DecodedImage::PadBorder(before, image, DecodedImage::Border::Transparent);
    if (before.Width() == 0)
        return false;
    // A copy, not a move: the loop tests `before` and paints `image`, so a painted pixel cannot
    // cast a shadow of its own. A single opaque pixel ends up at (1,1) of a 3x3 image, and (2,2)
    // alone is painted.
    image = before;
    const uint8_t paint[4] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
    // Row 0 and column 0 are left out because they have no upper-left neighbour to read.
    for (int32_t y = before.Height() - 1; y > 0; --y) {
        for (int32_t x = before.Width() - 1; x > 0; --x) {
            if (before.Row(y)[size_t(x) * 4 + 3] == 0 && before.Row(y - 1)[size_t(x - 1) * 4 + 3] != 0)
                std::memcpy(image.Row(y) + size_t(x) * 4, paint, 4);
        }
    }
    return true;
}

bool AddOutline(DecodedImage& image, uint32_t colour)
{
    // Built in a separate image, so that a failure leaves `image` as it was.
    DecodedImage outlined;
    DecodedImage::CopyWithOutline(outlined, image, colour);
    if (outlined.Width() == 0)
        return false;
    image = std::move(outlined);
    return true;
}

} // namespace

SpriteAtlas::SpriteAtlas(const SpriteAtlasLimits& limits)
    : m_limits(limits)
{
}

SpriteAtlas::~SpriteAtlas()
{
    // Pages hold their entries and entries their pages: unplacing breaks every such cycle.
    DropPages(false);
    m_pending.clear();
}

void SpriteAtlas::Attach(Loader loader)
{
    m_loader = std::move(loader);
    m_attached = true;
}

void SpriteAtlas::AttachSprites(TextureGroupSource& sprites)
{
    m_sprites = &sprites;
    Attach([](SpriteAtlas& atlas, const SpriteRefPtr& entry) {
        // An entry made for a preferred page keeps that page until it is placed.
        return atlas.LoadSprite(entry, entry->page.Get());
    });
}

void SpriteAtlas::RegisterPreloadList(const std::vector<int64_t>* keys)
{
    // Lists are compared by address, so registering one twice does not double its pins. Entries
    // that already exist keep their pin count, since the lists are read only when Find makes an
    // entry.
    if (keys && std::find(m_preloadLists.begin(), m_preloadLists.end(), keys) == m_preloadLists.end())
        m_preloadLists.push_back(keys);
}

void SpriteAtlas::UnregisterPreloadList(const std::vector<int64_t>* keys)
{
    m_preloadLists.erase(std::remove(m_preloadLists.begin(), m_preloadLists.end(), keys), m_preloadLists.end());
}

SharedPtr<SpriteAtlasPage> SpriteAtlas::PageHandle(SpriteAtlasPage* page) const
{
    // Only addresses are compared and `page` is not dereferenced, so a pointer to a page dropped
    // earlier simply gives an empty handle.
    for (const SharedPtr<SpriteAtlasPage>& held : m_pages) {
        if (held.Get() == page)
            return held;
    }
    return SharedPtr<SpriteAtlasPage>();
}

SpriteRefPtr SpriteAtlas::FindPlaced(int64_t key, SpriteAtlasPage* preferred) const
{
    const std::vector<PlacedKey>* placed = m_placedKeys.FindValue(key);
    if (!placed)
        return SpriteRefPtr();
    bool secondGroup = SpriteKey::InSecondPageGroup(key);
    const PlacedKey* first = nullptr;
    for (const PlacedKey& where : *placed) {
        bool qualifies = preferred ? where.page == preferred : where.page->small == secondGroup;
        if (!qualifies || where.slot < 0 || size_t(where.slot) >= where.page->slotOwners.size()
            || !where.page->slotOwners[size_t(where.slot)])
            continue;
        // The list is in the order of placing, not of pages: a key placed on page 3 and later on
        // page 1 is answered from page 1.
        if (!first || where.page->pageId < first->page->pageId)
            first = &where;
    }
    return first ? first->page->slotOwners[size_t(first->slot)] : SpriteRefPtr();
}

SpriteRefPtr SpriteAtlas::Find(int64_t key, SpriteAtlasPage* preferred)
{
    if (key == SpriteKey::kNone)
        return SpriteRefPtr();
    if (SpriteRefPtr placed = FindPlaced(key, preferred))
        return placed;
    // Raw bit 17: every negative key has it too, and added images are never loaded.
    if ((key & SpriteKey::kPageGroupBit) != 0)
        return SpriteRefPtr();
    // Slot -1 marks the entry as unplaced. A preferred page that is no longer in m_pages becomes
    // an empty handle, which leaves the choice of page open.
    SpriteRefPtr entry = SpriteRef::MakeShared(key, preferred ? PageHandle(preferred) : SharedPtr<SpriteAtlasPage>(), -1);
    if (!entry)
        return entry;
    for (const std::vector<int64_t>* list : m_preloadLists)
        entry->pinCount += int32_t(std::count(list->begin(), list->end(), key));
    if (const int32_t* pins = m_componentPinCounts.FindValue(key)) {
        entry->pinCount += *pins;
        entry->userCount += *pins;
    }
    // False means that no later try can help, so the caller gets the unplaced entry and it is not
    // queued.
    if (m_attached && m_contextUsable && m_loader && !m_loader(*this, entry))
        return entry;
    if (!entry->IsPlaced())
        m_pending.push_back(entry);
    return entry;
}

bool SpriteAtlas::PinForComponent(int32_t componentId, int64_t key)
{
    std::vector<int64_t>& pins = m_componentPins.FindOrInsert(componentId).iterator->value;
    if (std::find(pins.begin(), pins.end(), key) != pins.end())
        return false;
    pins.push_back(key);
    // Raised before the Find below, which copies this count into an entry it creates.
    ++m_componentPinCounts.FindOrInsert(key).iterator->value;

    // An entry may sit in the pending list and on a page at once (placed since the last step);
    // it counts the pin once.
    std::vector<SpriteRef*> raised;
    auto raise = [&raised](SpriteRef* entry) {
        if (entry == nullptr || std::find(raised.begin(), raised.end(), entry) != raised.end())
            return;
        raised.push_back(entry);
        ++entry->pinCount;
        ++entry->userCount;
    };
    if (const std::vector<PlacedKey>* placed = m_placedKeys.FindValue(key)) {
        for (const PlacedKey& where : *placed) {
            if (where.slot >= 0 && size_t(where.slot) < where.page->slotOwners.size())
                raise(where.page->slotOwners[size_t(where.slot)].Get());
        }
    }
    for (const SpriteRefPtr& entry : m_pending) {
        if (entry && entry->key == key)
            raise(entry.Get());
    }
    // A new entry counts the pin itself; one found placed was raised above.
    (void)Find(key);
    return true;
}

const std::vector<int64_t>* SpriteAtlas::ComponentPins(int32_t componentId) const
{
    return m_componentPins.FindValue(componentId);
}

bool SpriteAtlas::LoadSprite(const SpriteRefPtr& entry, SpriteAtlasPage* preferred)
{
    // True with the entry still unplaced means "try again": StepPending keeps it in the list. Only
    // the Place call at the end can answer false.
    if (!entry || !m_sprites || entry->key < 0)
        return true;
    DataBlockRef file;
    if (m_sprites->FetchGroup(file, TextureArchive::Sprite, SpriteKey::SpriteId(entry->key)) != ArchiveStatus::Ready
        || !file)
        return true;
    PacketBuffer reader = PacketBuffer::View(file->Data(), file->Size());
    DecodedImage sprite;
    if (!SpriteFile::DecodeFirstFrame(sprite, reader) || sprite.Width() == 0 || sprite.Height() == 0)
        return true;
    DecodedImage image;
    DecodedImage::PadBorder(image, sprite, DecodedImage::Border::RepeatEdge);
    if (image.Width() == 0)
        return true;
    int32_t outline = SpriteKey::OutlineMode(entry->key);
    // Mode 2 takes both passes, black first and then white on the result; any other nonzero mode
    // stops after the black one.
    if (outline != 0 && !AddOutline(image, kOpaqueBlack))
        return true;
    if (outline == 2 && !AddOutline(image, kOpaqueWhite))
        return true;
    // The shadow comes last because AddShadow works from the alpha of the image, which by now
    // includes the outlines. A colour of 0 means no shadow.
    uint32_t shadow = SpriteKey::ShadowRgb(entry->key);
    if (shadow != 0 && !AddShadow(image, shadow))
        return true;
    // A page preference that has gone since (a reset) leaves the choice to the packer.
    if (preferred && !PageHandle(preferred))
        preferred = nullptr;
    // The full size is that of the bare sprite, whatever the padding, outlines and shadow added to
    // the image.
    return Place(entry, image, 1, sprite.Width(), sprite.Height(), preferred);
}

uint32_t SpriteAtlas::PageSizeFor(int64_t key) const
{
    // The sign test is needed because negative keys such as -2 have bit 17 set too; added images
    // belong on normal pages.
    bool smallPage = key >= 0 && (key & kSmallPageKeyBit) != 0;
    uint32_t size = smallPage ? kSmallPageSize : kPageSize;
    if (m_limits.videoMemoryLevel <= 0 && size > kLowMemoryPageSize)
        size = kLowMemoryPageSize;
    // The caps apply in turn: a normal page at level 0 goes from 4096 to 2048, and a maximum
    // texture size of 1024 brings it to 1024. A small page of 1536 is already below the low-memory
    // cap. A maximum of 0 or less sets no limit.
    if (m_limits.maxTextureSize > 0)
        size = std::min(size, uint32_t(m_limits.maxTextureSize));
    return size;
}

SpriteAtlas::Allocation SpriteAtlas::Allocate(int64_t key, int32_t width, int32_t height, SpriteAtlasPage* preferred)
{
    Allocation result;
    bool smallPage = key >= 0 && (key & kSmallPageKeyBit) != 0;
    // TryPlace also refuses a page that already holds the key, so a second placement of the same
    // key moves on to another page. When a preferred page refuses, no other existing page is tried
    // and a new one is made.
    for (const SharedPtr<SpriteAtlasPage>& page : m_pages) {
        bool qualifies = preferred ? page.Get() == preferred : page->small == smallPage;
        if (qualifies && page->TryPlace(key, width, height, result.slot, result.placementId, result.rect)) {
            result.page = page;
            return result;
        }
    }
    uint32_t size = PageSizeFor(key);
    // A new page could not take it either: making one would only leave an empty page behind
    // (and another one on every retry).
    if (width <= 0 || height <= 0 || uint32_t(width) > size || uint32_t(height) > size)
        return Allocation();
    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(m_nextPageId, size, smallPage,
                                                                  smallPage ? kSmallRetentionMs : kRetentionMs);
    if (!page)
        return Allocation();
    // Advanced only once the page exists, so a failed allocation uses up no id.
    m_nextPageId += 1;
    SharedPtr<GpuTexture> texture = GpuTexture::MakeShared2D(TextureManager::kTextureLabel);
    if (texture) {
        TextureDesc desc;
        desc.width = size;
        desc.height = size;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        bool created = false;
        // The page gets the texture only after its storage was created, so Place can take a
        // non-null texture as ready for the upload.
        TextureManager::RunCreation([&] { created = texture->CreateStorage(desc); });
        if (created)
            page->texture = texture;
    }
    m_pages.push_back(page);
    if (page->TryPlace(key, width, height, result.slot, result.placementId, result.rect))
        result.page = page;
    return result;
}

bool SpriteAtlas::Place(const SpriteRefPtr& entry, const DecodedImage& image, int32_t inset, int32_t fullWidth,
                        int32_t fullHeight, SpriteAtlasPage* preferred)
{
    if (!entry)
        return false;
    Allocation allocation = Allocate(entry->key, image.Width(), image.Height(), preferred);
    if (!allocation.page || allocation.slot < 0)
        return false;
    SpriteAtlasPage& page = *allocation.page;
    const AtlasRect& rect = allocation.rect;
    // The rectangle has exactly the width and height asked of Allocate, so the region matches the
    // image's pixel rows.
    if (page.texture && image.Pixels())
        page.texture->UploadRegion(0, rect.x, rect.y, uint32_t(rect.width), uint32_t(rect.height),
                                   TextureFormatId::kRgba8, image.Pixels());
    page.SetSlot(allocation.placementId, rect, allocation.slot, image.Margins(), inset, fullWidth, fullHeight);
    SpriteAtlasPage::NotePlacementChange();
    // From here the entry keeps the page alive, and slotOwners below keeps the entry alive.
    // Dropping outside references alone frees neither; the entry's page has to be cleared.
    entry->page = allocation.page;
    entry->slot = allocation.slot;
    entry->changed = 1;
    entry->pageId = page.pageId;
    page.slotOwners[size_t(allocation.slot)] = entry;
    // Entries without a key cannot be looked up and are left out of the index. Added images are
    // listed under their negative keys, so Find can return them while they are placed.
    if (entry->key != SpriteKey::kNone)
        (*m_placedKeys.FindOrInsert(entry->key).iterator).value.push_back({allocation.page.Get(), allocation.slot});
    return true;
}

SpriteRefPtr SpriteAtlas::AddImage(const DecodedImage& image, int32_t inset, SpriteAtlasPage* preferred)
{
    if (!m_attached)
        return SpriteRefPtr();
    SpriteRefPtr entry = SpriteRef::MakeShared(m_nextDirectKey, SharedPtr<SpriteAtlasPage>(), -1);
    if (!entry)
        return entry;
    // The counter is not rewound by Reset, so a new image cannot share a key with an older entry
    // that somebody still holds.
    m_nextDirectKey -= 1;
    // The answer is not passed on: when no page takes the image, the caller receives an entry that
    // is still unplaced.
    Place(entry, image, inset, image.Width(), image.Height(), preferred);
    return entry;
}

void SpriteAtlas::DropPages(bool queueLoadable)
{
    // Canvas area -> entries in the order met; the map keeps the areas sorted.
    std::map<int64_t, std::vector<SpriteRefPtr>> groups;
    SpriteAtlasPage::NotePlacementChange();
    for (SharedPtr<SpriteAtlasPage>& page : m_pages) {
        page->texture = SharedPtr<GpuTexture>();
        page->slotStamps.clear();
        for (size_t slot = 0; slot < page->slotOwners.size(); ++slot) {
            SpriteRefPtr& owner = page->slotOwners[slot];
            if (!owner)
                continue;
            // Added images and keys with bit 17 are only unplaced, not queued, as Find would not
            // load them either.
            if (queueLoadable && owner->key >= 0 && (owner->key & kSmallPageKeyBit) == 0) {
                const SpriteAtlasSlot& record = page->slots[slot];
                // The canvas is the full size plus the margins on both sides: margins 1, 2, 1, 2
                // around 30x20 give 32 * 24 = 768. It is read from the slot record, so this must
                // come before the page goes.
                int64_t area = int64_t(record.margins[0] + record.fullWidth + record.margins[2])
                    * (record.margins[1] + record.fullHeight + record.margins[3]);
                groups[area].push_back(owner);
            }
            owner->pageId = -1;
            owner->page = SharedPtr<SpriteAtlasPage>();
            owner->slot = -1;
            // Besides telling holders that their coordinates are void, this keeps a queued entry
            // alive in StepPending, which drops unpinned entries that nobody else holds once
            // `changed` is 0.
            owner->changed = 1;
        }
        page->slotOwners.clear();
    }
    m_pages.clear();
    m_placedKeys.Clear();
    m_nextPageId = 0;
    // Walked backwards for the largest area first. The entries go behind those already pending,
    // and equal areas keep the order in which they were met.
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        for (SpriteRefPtr& owner : group->second)
            m_pending.push_back(std::move(owner));
    }
}

void SpriteAtlas::Reset()
{
    DropPages(true);
    m_loader = Loader();
    m_sprites = nullptr;
    m_attached = false;
}

void SpriteAtlas::StepPending()
{
    // The loader may queue further entries; they wait for the next frame.
    size_t count = m_pending.size();
    // The list is compacted in place: `kept` never passes `i`, so a write lands only on an element
    // already moved out. With A, B, C pending and B placed, C moves to index 1.
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        // Moved into a local because the loader may append to m_pending, and a reallocation would
        // invalidate a reference into it.
        SpriteRefPtr entry = std::move(m_pending[i]);
        // Only the list (and this walk's copy) holds it, and nobody needs it redrawn.
        if (entry.UseCount() <= 1 && entry->changed == 0 && entry->pinCount < 1)
            continue;
        bool keep = true;
        if (m_attached && m_contextUsable && m_loader) {
            // An entry leaves the list when it was placed or when the loader gave up on it; with
            // no usable loader it simply waits.
            keep = m_loader(*this, entry);
            if (entry->IsPlaced())
                keep = false;
        }
        if (keep)
            m_pending[kept++] = std::move(entry);
    }
    for (size_t i = count; i < m_pending.size(); ++i)
        m_pending[kept++] = std::move(m_pending[i]);
    m_pending.resize(kept);
}

void SpriteAtlas::ExpireUnused(int64_t nowNs)
{
    size_t index = 0;
    while (index < m_pages.size()) {
        // Erasing shifts the next page into this index, so the index advances only when the page
        // stays.
        if (ExpirePageSlots(*m_pages[index], nowNs))
            m_pages.erase(m_pages.begin() + ptrdiff_t(index));
        else
            ++index;
    }
}

bool SpriteAtlas::ExpirePageSlots(SpriteAtlasPage& page, int64_t nowNs)
{
    constexpr int64_t kNanosecondsPerMillisecond = 1000000;
    for (size_t slot = 0; slot < page.slotStamps.size(); ++slot) {
        int64_t& stamp = page.slotStamps[slot];
        const SpriteRefPtr& owner = page.slotOwners[slot];
        // kNewSlotStamp means that no deadline is running; any other value is the time after which
        // the slot may go. The deadline starts once the slot's own reference is the last one and
        // the user count is 0.
        if (stamp == SpriteAtlasPage::kNewSlotStamp) {
            if (owner && owner->userCount <= 0 && owner.UseCount() == 1) {
                stamp = nowNs;
                // Retention is in milliseconds and the clock in nanoseconds: 15000 ms adds
                // 15,000,000,000. With `expireAtOnce` the deadline is now, and the slot goes at
                // the next step with a later time.
                if (owner->expireAtOnce == 0)
                    stamp += int64_t(page.retention) * kNanosecondsPerMillisecond;
            }
            continue;
        }
        // Taken up again, so the deadline is cancelled; the next idle period starts with the full
        // retention time.
        if (owner && (owner.UseCount() > 1 || owner->userCount > 0)) {
            stamp = SpriteAtlasPage::kNewSlotStamp;
            continue;
        }
        if (nowNs <= stamp)
            continue;
        stamp = SpriteAtlasPage::kNewSlotStamp;
        if (owner) {
            // The entry holds its page: unplacing breaks that cycle before the slot lets it go.
            ForgetPlacedKey(owner->key, &page, int32_t(slot));
            SpriteAtlasPage::NotePlacementChange();
            owner->page = SharedPtr<SpriteAtlasPage>();
            owner->pageId = -1;
            owner->slot = -1;
            owner->changed = 1;
        }
        // Must come last: it empties the slot's owner, to which `owner` refers, and that may
        // destroy the entry.
        page.Release(int32_t(slot));
    }
    return page.keys.empty();
}

void SpriteAtlas::ForgetPlacedKey(int64_t key, const SpriteAtlasPage* page, int32_t slot)
{
    // Entries without a key were not indexed by Place, so finding no list is normal here. An
    // emptied list is erased so that the table does not grow with keys that are no longer placed.
    std::vector<PlacedKey>* placed = m_placedKeys.FindValue(key);
    if (!placed)
        return;
    placed->erase(std::remove_if(placed->begin(), placed->end(),
                                 [&](const PlacedKey& where) { return where.page == page && where.slot == slot; }),
                  placed->end());
    if (placed->empty())
        m_placedKeys.EraseKey(key);
}

} // namespace hvn
