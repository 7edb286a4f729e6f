/*
 * Files one part for one pass of a view. The place is checked, the destination bucket's sort mode
 * is read, the key builder prepares the part's slot for that pass and packs the key, and a new
 * item is added to the lists under it. Both filing functions take this path with their own key
 * builder and item class.
 */
#include "renderer/items/PartItemFiling.h"

#include "models/MeshPart.h"
#include "models/QuadBatchPart.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"

namespace hvn {

namespace {

// The pass id indexes the lists' rows and the part's pass slots alike, so it has to pass here
// before either is touched.
bool ValidPlace(const PartItemPlace& place)
{
    return place.passId < RenderItemLists::kPassRows && place.bucket < RenderItemLists::kBucketsPerRow;
}

} // namespace

RenderSortKey FileMeshPartItem(RenderItemLists& lists, const PartItemPlace& place, MeshPart& part,
                               const MeshPartKeyFacts& facts, const SortKeyServices& services,
                               const ShaderEffectSet& viewEffects, int32_t levelOfDetail, int32_t passTag, bool alpha)
{
    if (!ValidPlace(place))
        return 0;
    const uint32_t mode = lists.Bucket(place.passId, place.bucket).sortMode;
    const RenderSortKey key = MakeMeshPartSortKey(mode, part.renderData.passes[place.passId], facts, services,
                                                  viewEffects, place.depth, passTag, alpha);
    // A sort mode above 5 packs a key of 0, yet the item is still added, so an answer of 0 alone
    // does not prove that nothing was filed.
    lists.Add(key, MeshPartRenderItem::Create(&part, levelOfDetail, place.depth), place.source, place.bucket,
              place.passId);
    return key;
}

RenderSortKey FileQuadBatchItem(RenderItemLists& lists, const PartItemPlace& place, QuadBatchPart& part,
                                bool lowPrecision, uint8_t layer, const SortKeyServices& services,
                                const ShaderEffectSet& viewEffects)
{
    if (!ValidPlace(place))
        return 0;
    const uint32_t mode = lists.Bucket(place.passId, place.bucket).sortMode;
    const RenderSortKey key = MakeQuadBatchSortKey(mode, part.renderData.passes[place.passId], lowPrecision, layer,
                                                   services, viewEffects, place.depth);
    lists.Add(key, QuadBatchRenderItem::Create(&part, place.depth), place.source, place.bucket, place.passId);
    return key;
}

} // namespace hvn
