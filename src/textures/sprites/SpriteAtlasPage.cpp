/*
 * Packs rectangles into one square page and manages the slots that describe them. TryPlace cuts a
 * rectangle out of the free list and hands out a slot number and a placement id; SetSlot then
 * stores that id with the texture coordinates, and Release uses it to find the rectangle to give
 * back. A caller must therefore call SetSlot after a successful TryPlace, or Release cannot return
 * the area. Changes to the layout or the slot table are announced through NotePlacementChange.
 */
#include "textures/sprites/SpriteAtlasPage.h"

#include "core/PooledShared.h"
#include "gl/GpuTexture.h"

#include <algorithm>

namespace hvn {

namespace {
struct PagePoolTag;
using PageBlock = PoolControlBlock<SpriteAtlasPage, SpriteAtlasPage::kPoolCapacity, PagePoolTag>;
} // namespace

SpriteAtlasPage::SpriteAtlasPage(int32_t id, uint32_t pageSize, bool smallPage, uint32_t retentionMs)
    : pageId(id)
    , width(pageSize)
    , height(pageSize)
    , size(pageSize)
    , small(smallPage)
    , retention(retentionMs)
    , freeArea(int64_t(pageSize) * pageSize)
{
    // The whole page starts as a single free rectangle, which TryPlace splits further with each
    // placement.
    freeRects.push_back({ 0, 0, int32_t(pageSize), int32_t(pageSize) });
    ResizeSlots(kSlotStep);
}

SpriteAtlasPage::~SpriteAtlasPage() = default;

SharedPtr<SpriteAtlasPage> SpriteAtlasPage::MakeShared(int32_t id, uint32_t pageSize, bool smallPage,
                                                       uint32_t retentionMs)
{
    return MakePooledShared<SpriteAtlasPage, kPoolCapacity, PagePoolTag>(id, pageSize, smallPage, retentionMs);
}

int32_t SpriteAtlasPage::PooledCount()
{
    return PageBlock::Pool::Count();
}

bool SpriteAtlasPage::TryPlace(int64_t key, int32_t w, int32_t h, int32_t& slot, uint64_t& placementId,
                               AtlasRect& rect)
{
    slot = -1;
    // Best short-side fit; an exact fit ends the search, equal leftovers keep the earlier one.
    size_t chosen = freeRects.size();
    int32_t best = INT32_MAX;
    for (size_t i = 0; i < freeRects.size(); ++i) {
        int32_t dw = freeRects[i].width - w;
        int32_t dh = freeRects[i].height - h;
        if (dw == 0 && dh == 0) {
            chosen = i;
            break;
        }
        // A rectangle too small in either direction gives a negative minimum and is passed over.
        int32_t leftover = std::min(dw, dh);
        if (leftover >= 0 && leftover < best) {
            best = leftover;
            chosen = i;
        }
    }
    if (chosen == freeRects.size())
        return false;
    // The key test walks every placement of the page; it comes after the (usually failing)
    // search of a full page so that a full page is passed over quickly.
    if (key != -1) {
        // A key may sit on a page once; -1 is exempt and may repeat. Nothing has been changed yet,
        // so refusing here leaves the page intact.
        for (const KeySlot& held : keys) {
            if (held.key == key && held.slot != -1)
                return false;
        }
    }

    NotePlacementChange();
    AtlasRect free = freeRects[chosen];
    int32_t dw = free.width - w;
    int32_t dh = free.height - h;
    // The cut runs along the shorter leftover: a narrow leftover width gives a bottom piece of
    // the full width, otherwise the right piece spans the full height.
    bool cutBelow = dw < dh;
    freeRects.erase(freeRects.begin() + ptrdiff_t(chosen));
    // A 100x50 image on an empty 4096 page leaves 3996 and 4046, so the cut runs below: the right
    // piece is 3996x50 at (100,0) and the bottom one 4096x4046 at (0,50). A leftover of 0 adds no
    // piece.
    if (dw >= 1)
        freeRects.push_back({ free.x + w, free.y, dw, cutBelow ? h : free.height });
    if (dh >= 1)
        freeRects.push_back({ free.x, free.y + h, cutBelow ? free.width : w, dh });

    placementCounter += 1;
    placementId = uint64_t(placementCounter);
    rect = { free.x, free.y, w, h };
    placements[placementId] = rect;
    freeArea -= int64_t(w) * h;

    if (freeSlotTop == 0) {
        // With K placements held and a step of S, slots K to K+S-1 go on the stack and are handed
        // out from K+S-1 down to K+1. Index 0 is not popped, so slot K, which may already be in
        // use, is not given out again.
        int32_t base = int32_t(keys.size());
        for (int32_t i = 0; i < kSlotStep; ++i)
            freeSlotStack[size_t(i)] = uint32_t(base + i);
        freeSlotTop = kSlotStep - 1;
        ResizeSlots(base + kSlotStep);
    }
    slot = int32_t(freeSlotStack[size_t(freeSlotTop)]);
    freeSlotTop -= 1;
    keys.push_back({ key, slot });
    return true;
}

bool SpriteAtlasPage::Release(int32_t slot)
{
    auto line = std::find_if(keys.begin(), keys.end(), [slot](const KeySlot& held) { return held.slot == slot; });
    NotePlacementChange();
    if (slot < 0 || line == keys.end())
        return false;
    keys.erase(line);
    if (size_t(slot) < slots.size()) {
        auto placed = placements.find(slots[size_t(slot)].placementId);
        if (placed != placements.end()) {
            const AtlasRect rect = placed->second;
            // Put at the front, the returned rectangle wins ties in TryPlace, where equal
            // leftovers keep the earlier one.
            freeRects.insert(freeRects.begin(), rect);
            freeArea += int64_t(rect.width) * rect.height;
            placements.erase(placed);
        }
        // The slot is wiped before its number goes back on the stack, so the next placement starts
        // with no owner and no running deadline.
        slots[size_t(slot)] = SpriteAtlasSlot {};
        slotOwners[size_t(slot)] = SpriteRefPtr();
        slotStamps[size_t(slot)] = kNewSlotStamp;
    }
    // Entries 1 to freeSlotTop are in use; the next push goes to freeSlotTop + 1.
    if (size_t(freeSlotTop) + 1 >= freeSlotStack.size())
        freeSlotStack.resize(size_t(freeSlotTop) + 1 + 33);
    freeSlotTop += 1;
    freeSlotStack[size_t(freeSlotTop)] = uint32_t(slot);
    return true;
}

void SpriteAtlasPage::ResizeSlots(int32_t count)
{
    NotePlacementChange();
    size_t n = size_t(std::max(count, 0));
    slots.resize(n);
    slotOwners.resize(n);
    slotStamps.resize(n, kNewSlotStamp);
}

void SpriteAtlasPage::SetSlot(uint64_t placementId, const AtlasRect& rect, int32_t slot,
                              std::span<const int32_t> margins, int32_t inset, int32_t fullWidth, int32_t fullHeight)
{
    NotePlacementChange();
    if (slot < 0 || size_t(slot) >= slots.size())
        return;
    float scale = 1.0f / float(size);
    SpriteAtlasSlot& record = slots[size_t(slot)];
    record.inset = inset;
    record.margins = {};
    for (size_t i = 0; i < margins.size() && i < record.margins.size(); ++i)
        record.margins[i] = margins[i];
    record.placementId = placementId;
    record.rect = rect;
    // The inset trims every side, so padding stays outside the coordinates: a 34 wide rectangle at
    // x 0 with inset 1 on a 4096 page gives left 1/4096 and width 33/4096 - 1/4096 = 32/4096.
    record.uvLeft = float(rect.x + inset) * scale;
    record.uvTop = float(rect.y + inset) * scale;
    record.uvWidth = float(rect.x + rect.width - inset) * scale - record.uvLeft;
    record.uvHeight = float(rect.y + rect.height - inset) * scale - record.uvTop;
    record.fullWidth = fullWidth;
    record.fullHeight = fullHeight;
}

} // namespace hvn
