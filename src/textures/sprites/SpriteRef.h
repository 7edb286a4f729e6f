#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class SpriteAtlasPage;

// One entry of the interface sprite atlas: a key (sprite-id entries non-negative, images added
// directly negative, -1 none) and where it is placed. Placed when its page is set and its key
// and slot are not -1; `changed` is set whenever the placement is set or dropped, so that users
// of its texture coordinates refresh them. Main thread; the counts of its shared references may
// change on any thread.
struct SpriteRef {
    // Entries made in a slab of this many before the heap serves.
    static constexpr int32_t kPoolCapacity = 4096;

    int64_t key = -1;
    SharedPtr<SpriteAtlasPage> page;
    int32_t pageId = -1;
    int32_t slot = -1;
    // How many of the atlas's preload key lists name the key; a pinned entry stays pending
    // while its image is missing even when nobody else holds it.
    int32_t pinCount = 0;
    uint8_t changed = 0;
    // Holders that draw with the entry without keeping a reference of their own; while it is
    // above 0 the atlas keeps the placement even when nobody else holds the entry.
    int32_t userCount = 0;
    // Give the placement back on the first atlas expiry after nobody uses it, instead of after
    // the page's retention time.
    uint8_t expireAtOnce = 0;

    [[nodiscard]] bool IsPlaced() const { return page && key != -1 && slot != -1; }

    // An entry from the entry pool (the heap when all 4,096 are live). With a page it starts
    // changed, with that page's id; without one it has page id -1 and is unchanged.
    [[nodiscard]] static SharedPtr<SpriteRef> MakeShared(int64_t key, SharedPtr<SpriteAtlasPage> page, int32_t slot);
    // Entries live in the pool's slab (tests and the memory overlay).
    [[nodiscard]] static int32_t PooledCount();
};

using SpriteRefPtr = SharedPtr<SpriteRef>;

} // namespace hvn
