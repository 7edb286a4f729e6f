#pragma once

#include "renderer/items/RenderSortKeys.h"

#include <cstdint>

namespace hvn {

class Drawable;
class MeshPart;
class QuadBatchPart;
class RenderItemLists;

// Where one part's item goes: pass row and bucket of the view's lists, and the view depth.
struct PartItemPlace {
    uint32_t passId = 0;
    uint32_t bucket = 0;
    float depth = 0.0f;
    // Marked drawn when the item is drawn; may be null.
    Drawable* source = nullptr;
};

// Files a mesh part's item for one pass: the part's slot of that pass is prepared and the key
// built (MakeMeshPartSortKey) with the sort mode the destination bucket holds at this moment,
// then the item, drawing `levelOfDetail`, is added there. A pass or bucket above 9 files nothing
// and answers 0. Answers the key. Main thread, while the view's items are collected.
RenderSortKey FileMeshPartItem(RenderItemLists& lists, const PartItemPlace& place, MeshPart& part,
                               const MeshPartKeyFacts& facts, const SortKeyServices& services,
                               const ShaderEffectSet& viewEffects, int32_t levelOfDetail, int32_t passTag, bool alpha);
// The same for a quad batch part (MakeQuadBatchSortKey).
RenderSortKey FileQuadBatchItem(RenderItemLists& lists, const PartItemPlace& place, QuadBatchPart& part,
                                bool lowPrecision, uint8_t layer, const SortKeyServices& services,
                                const ShaderEffectSet& viewEffects);

} // namespace hvn
