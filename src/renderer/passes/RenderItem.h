#pragma once

#include "core/OrientedBox.h"
#include "shaders/PassStateTable.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvn {

struct DrawState;
class RenderItemLists;
class RenderView;
class Renderer;
class RenderItemDrawer;
struct ShaderEffectSet;

// The 64-bit key a render item is sorted by within its bucket, compared as an unsigned integer,
// smaller first. In the program-grouped sort modes (2 and 3) bits 40-55 hold the program id.
using RenderSortKey = uint64_t;

// One thing to draw in one pass: a mesh part, a terrain tile, a particle batch. A drawable makes
// it for a view and files it into the view's lists, which own it until they are emptied and then
// give it back through Release. Main thread only.
class RenderItem {
public:
    // Bit of `flags`: the item is drawn whatever the occlusion test says.
    static constexpr uint32_t kAlwaysVisible = 4;

    // Gives the item back to whoever made it (a pool, or the heap).
    virtual void Release() = 0;
    // Draws the item for pass `passId` of the view. `drawState` is the pass's: an item copies it
    // before changing anything. `renderer` may be null where a view is run without one (tests,
    // tools).
    virtual void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                      const ShaderEffectSet& effects) = 0;
    // The renderer's drawer for the item's class, which Draw hands the item to; null for classes
    // that draw themselves. Reads nothing of the item.
    [[nodiscard]] virtual RenderItemDrawer* GetDrawer(Renderer& /*renderer*/) const { return nullptr; }

    // The non-negative view-space depth the submitter put into the key.
    float viewDepth = 0.0f;
    // A copy of the source drawable's flag word taken when the item was made.
    uint32_t flags = 0;
    // What the occlusion test looks at.
    OrientedBox occlusionBounds;

protected:
    // Items go through Release, never through delete by their holders.
    virtual ~RenderItem() = default;
};

// Hands an item back through Release when its owner lets it go.
struct RenderItemRelease {
    void operator()(RenderItem* item) const { item->Release(); }
};
using RenderItemPtr = std::unique_ptr<RenderItem, RenderItemRelease>;

// What files render items into a view's lists: a model, a terrain square, a particle system.
// Main thread only.
class Drawable {
public:
    // Bits of `flags`.
    static constexpr uint32_t kAlwaysVisible = 4;
    // Set whenever one of the drawable's items is drawn.
    static constexpr uint32_t kDrawn = 8;
    static constexpr size_t kPassRows = 10;

    virtual ~Drawable() = default;

    // Files the drawable's items for the passes of the view it takes part in.
    virtual void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                                     const ShaderEffectSet& effects) = 0;
    // A pass that walks its buckets' sources calls this for each entry it visits.
    virtual void OnBucketVisit(uint32_t /*passId*/, RenderItem* /*item*/) {}

    uint32_t flags = 0;
    // The frame each pass row last found the drawable visible.
    std::array<uint32_t, kPassRows> visibilityFrames {};
    // The program slot of each pass the drawable draws in (see PassProgramSlot), and the bits of
    // those passes, compared with the view's mask.
    PassStateTable programSlots;
    uint32_t passMask = 0;
};

}
