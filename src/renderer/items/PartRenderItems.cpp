/*
 * Makes, draws and releases the render items of mesh parts and quad batch parts. Create takes a
 * block of memory, builds the item in it and hands it out as a RenderItemPtr; Draw passes the item
 * on to the renderer's drawer for its class; Release destroys it and gives the block back. A mesh
 * item can have several holders and goes back at the last Release, while a quad item goes back at
 * the first.
 */
#include "renderer/items/PartRenderItems.h"

#include "core/TypePool.h"
#include "renderer/Renderer.h"
#include "renderer/items/PartDrawers.h"
#include "renderer/items/SpareItemBlocks.h"

#include <new>

namespace hvn {

namespace {

// Items are filed and released on the main thread only, so their pools take no lock.
using MeshItemPool = TypePool<MeshPartRenderItem, MeshPartRenderItem::kPoolCapacity, void, OwnerThreadOnly>;
using QuadItemPool = TypePool<QuadBatchRenderItem, QuadBatchRenderItem::kPoolCapacity, void, OwnerThreadOnly>;

} // namespace

RenderItemPtr MeshPartRenderItem::Create(MeshPart* part, int32_t levelOfDetail, float depth)
{
    // Default bounds, flag word 0, no hidden groups and no instances: the part draws whole and
    // once.
    return Create(part, levelOfDetail, depth, OrientedBox {}, 0, HiddenGroupList {}, {});
}

RenderItemPtr MeshPartRenderItem::Create(MeshPart* part, int32_t levelOfDetail, float depth, const OrientedBox& bounds,
                                         uint32_t flags, const HiddenGroupList& hiddenGroups,
                                         std::span<const Matrix44> instances)
{
    void* memory = TakeItemMemory<MeshItemPool, MeshPartRenderItem>("MeshPartRenderItem");
    // Every member has its initialiser, so the item is built in one pass, without zeroing first.
    auto* item = new (memory) MeshPartRenderItem;
    item->part = part;
    item->levelOfDetail = levelOfDetail;
    item->viewDepth = depth;
    item->flags = flags;
    item->occlusionBounds = bounds;
    item->hiddenGroups = hiddenGroups;
    item->instances = instances;
    return RenderItemPtr(item);
}

int32_t MeshPartRenderItem::PooledCount()
{
    return MeshItemPool::Count();
}

size_t MeshPartRenderItem::SpareHeapBlocks()
{
    return SpareItemBlocks<MeshPartRenderItem>::Instance().Count();
}

void MeshPartRenderItem::Release()
{
    // A new item counts 1 filing. After Create and two successful AddFiling calls the count is 3,
    // so the first two Releases only lower it to 2 and 1, and the third destroys the item.
    if (--m_filings != 0)
        return;
    // The item was built with placement new, so its destructor is called by hand before the block
    // goes back; no member may be used after this.
    this->~MeshPartRenderItem();
    GiveItemMemory<MeshItemPool>(this);
}

void MeshPartRenderItem::Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                              const ShaderEffectSet& effects)
{
    if (renderer != nullptr)
        renderer->MeshDrawer().Draw(*renderer, *this, drawState, view, passId, effects);
}

RenderItemDrawer* MeshPartRenderItem::GetDrawer(Renderer& renderer) const
{
    return &renderer.MeshDrawer();
}

RenderItemPtr QuadBatchRenderItem::Create(QuadBatchPart* part, float depth)
{
    void* memory = TakeItemMemory<QuadItemPool, QuadBatchRenderItem>("QuadBatchRenderItem");
    auto* item = new (memory) QuadBatchRenderItem;
    item->part = part;
    item->viewDepth = depth;
    return RenderItemPtr(item);
}

int32_t QuadBatchRenderItem::PooledCount()
{
    return QuadItemPool::Count();
}

size_t QuadBatchRenderItem::SpareHeapBlocks()
{
    return SpareItemBlocks<QuadBatchRenderItem>::Instance().Count();
}

void QuadBatchRenderItem::Release()
{
    // There is no filing count here: one Release ends the item, so it can have one holder only.
    this->~QuadBatchRenderItem();
    GiveItemMemory<QuadItemPool>(this);
}

void QuadBatchRenderItem::Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                               const ShaderEffectSet& effects)
{
    if (renderer != nullptr)
        renderer->QuadDrawer().Draw(*renderer, *this, drawState, view, passId, effects);
}

RenderItemDrawer* QuadBatchRenderItem::GetDrawer(Renderer& renderer) const
{
    return &renderer.QuadDrawer();
}

} // namespace hvn
