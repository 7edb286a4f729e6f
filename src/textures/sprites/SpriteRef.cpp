/*
 * Makes atlas entries from a fixed-size pool and counts those live in it. An entry made with a
 * page counts as a placement change and moves the process-wide generation on; one made without a
 * page leaves it alone.
 */
#include "textures/sprites/SpriteRef.h"

#include "core/PooledShared.h"
#include "textures/sprites/SpriteAtlasPage.h"

namespace hvn {

namespace {
struct SpriteRefPoolTag;
using SpriteRefBlock = PoolControlBlock<SpriteRef, SpriteRef::kPoolCapacity, SpriteRefPoolTag>;
} // namespace

SharedPtr<SpriteRef> SpriteRef::MakeShared(int64_t key, SharedPtr<SpriteAtlasPage> page, int32_t slot)
{
    SharedPtr<SpriteRef> entry = MakePooledShared<SpriteRef, kPoolCapacity, SpriteRefPoolTag>();
    if (!entry)
        return entry;
    entry->key = key;
    entry->slot = slot;
    if (page) {
        SpriteAtlasPage::NotePlacementChange();
        entry->changed = 1;
        entry->pageId = page->pageId;
    }
    // Moved last, because the page's id is read through this pointer above.
    entry->page = std::move(page);
    return entry;
}

int32_t SpriteRef::PooledCount()
{
    return SpriteRefBlock::Pool::Count();
}

} // namespace hvn
