#pragma once

#include "core/SharedPtr.h"
#include "textures/sprites/SpriteRef.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace hvn {

class GpuTexture;

// A rectangle of page pixels.
struct AtlasRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const AtlasRect&) const = default;
};

// Where one placement sits and how it is drawn: the rectangle, its texture coordinates after the
// inset (pixels cut off each side, 1 for images with a padding border) and the image's margins
// on its full canvas.
struct SpriteAtlasSlot {
    int32_t inset = 0;
    std::array<int32_t, 4> margins {};
    uint64_t placementId = 0;
    AtlasRect rect;
    float uvLeft = 0.0f;
    float uvTop = 0.0f;
    float uvWidth = 0.0f;
    float uvHeight = 0.0f;
    int32_t fullWidth = 0;
    int32_t fullHeight = 0;
};

// One square page of the sprite atlas: a texture and a guillotine packer. Every placement takes
// the free rectangle whose shorter leftover side is smallest and cuts the rest along that shorter
// leftover. An expired placement's rectangle goes back to the front of the free list and its slot
// onto the free-slot stack; the page goes once nothing is placed on it. Each placement gets a
// slot in the per-slot tables, handed out from a stack refilled 256 at a time when it runs empty
// (slot 0 is never used); `keys` lists the live placements in the order they were made.
// Main thread; pages come from a process-wide pool of 64 (under its mutex), then the heap.
class SpriteAtlasPage {
public:
    static constexpr int32_t kSlotStep = 256;
    static constexpr int64_t kNewSlotStamp = INT64_MIN;
    static constexpr int32_t kPoolCapacity = 64;

    struct KeySlot {
        int64_t key = -1;
        int32_t slot = -1;
    };

    // A page of size x size with no texture yet.
    SpriteAtlasPage(int32_t id, uint32_t pageSize, bool small, uint32_t retentionMs);
    ~SpriteAtlasPage();
    SpriteAtlasPage(const SpriteAtlasPage&) = delete;
    SpriteAtlasPage& operator=(const SpriteAtlasPage&) = delete;

    // A page from the page pool (or the heap once all 64 are live).
    [[nodiscard]] static SharedPtr<SpriteAtlasPage> MakeShared(int32_t id, uint32_t pageSize, bool small,
                                                               uint32_t retentionMs);
    [[nodiscard]] static int32_t PooledCount();

    // A process-wide count that moves on whenever a placement may have changed anywhere: a slot
    // taken, freed or rewritten, a slot table resized, an entry placed or unplaced, a page's
    // texture dropped. Whoever keeps a pointer to a slot record (or to a page texture) between
    // frames keeps it together with this value and trusts it only while the value is unchanged.
    // It never comes back to an earlier value, even across atlases, and starts above 0.
    [[nodiscard]] static uint64_t PlacementGeneration()
    {
        return g_placementGeneration.load(std::memory_order_relaxed);
    }
    // Called by everything that changes a placement; the atlas and the page methods call it.
    static void NotePlacementChange() { g_placementGeneration.fetch_add(1, std::memory_order_relaxed); }

    // Packs width x height: false (slot -1) when a key other than -1 already has a slot here or
    // no free rectangle fits.
    [[nodiscard]] bool TryPlace(int64_t key, int32_t width, int32_t height, int32_t& slot, uint64_t& placementId,
                                AtlasRect& rect);
    // Gives a placement back: its rectangle to the front of the free list, its area to the free
    // area, its slot (owner released, stamp idle) to the free-slot stack, and its line of `keys`
    // goes. A placement id the page does not know frees only the slot. False for a slot that is
    // not live.
    bool Release(int32_t slot);
    // Sets the length of the three per-slot tables; cut-off owners are released.
    void ResizeSlots(int32_t count);
    // Fills the slot's record: the rectangle, its texture coordinates after the inset, the
    // margins and the full size.
    void SetSlot(uint64_t placementId, const AtlasRect& rect, int32_t slot, std::span<const int32_t> margins,
                 int32_t inset, int32_t fullWidth, int32_t fullHeight);

    int32_t pageId = -1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t size = 0;
    bool small = false;
    uint32_t retention = 0;
    int64_t freeArea = 0;
    int64_t placementCounter = -1;
    std::vector<AtlasRect> freeRects;
    std::map<uint64_t, AtlasRect> placements;
    SharedPtr<GpuTexture> texture;
    std::vector<KeySlot> keys;
    std::vector<SpriteAtlasSlot> slots;
    std::vector<SpriteRefPtr> slotOwners;
    std::vector<int64_t> slotStamps;
    int32_t freeSlotTop = 0;
    // Entries 1 to freeSlotTop are free slots, the top one handed out next.
    std::vector<uint32_t> freeSlotStack = std::vector<uint32_t>(kSlotStep, 0);

private:
    // Only counted, never read for ordering: the atlas is used on the main thread.
    static inline std::atomic<uint64_t> g_placementGeneration {1};
};

} // namespace hvn
