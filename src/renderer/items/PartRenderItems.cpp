#include "renderer/items/PartRenderItems.h"

#include "core/TypePool.h"
#include "renderer/Renderer.h"
#include "renderer/items/PartDrawers.h"

#include <new>
#include <vector>

namespace hvn {

namespace {

// Items are filed and released on the main thread only, so their pools take no lock.
using MeshItemPool = TypePool<MeshPartRenderItem, MeshPartRenderItem::kPoolCapacity, void, OwnerThreadOnly>;
using QuadItemPool = TypePool<QuadBatchRenderItem, QuadBatchRenderItem::kPoolCapacity, void, OwnerThreadOnly>;

// Items past the pool come from the heap. A steady scene files about as many items each frame, so
// the heap blocks a frame gives back are kept for the next frame's items instead of being freed
// and allocated again; at most kKept of them, the rest freed. Main thread only.
template <typename Item>
class SpareBlocks {
public:
    static constexpr size_t kKept = 65536;

    // Never destroyed: an item released during exit, after the static objects are gone, still
    // finds its list. The blocks stay reachable from it.
    static SpareBlocks& Instance()
    {
        static SpareBlocks* const instance = new SpareBlocks;
        return *instance;
    }

    void* Take(const char* what)
    {
        if (!m_blocks.empty()) {
            void* block = m_blocks.back();
            m_blocks.pop_back();
            return block;
        }
        void* block = MemAllocAligned(sizeof(Item), 16);
        if (block == nullptr)
            AllocationFailure(what, sizeof(Item));
        return block;
    }

    void Give(void* block)
    {
        if (m_blocks.size() < kKept) {
            m_blocks.push_back(block);
            return;
        }
        MemFree(block);
    }

    [[nodiscard]] size_t Count() const { return m_blocks.size(); }

private:
    std::vector<void*> m_blocks;
};

template <typename Pool, typename Item>
void* TakeItemMemory(const char* what)
{
    if (void* slot = Pool::TryAcquire())
        return slot;
    return SpareBlocks<Item>::Instance().Take(what);
}

template <typename Pool, typename Item>
void GiveItemMemory(Item* item)
{
    if (Pool::Owns(item))
        Pool::Release(item);
    else
        SpareBlocks<Item>::Instance().Give(item);
}

} // namespace

RenderItemPtr MeshPartRenderItem::Create(MeshPart* part, int32_t levelOfDetail, float depth)
{
    return Create(part, levelOfDetail, depth, OrientedBox {});
}

RenderItemPtr MeshPartRenderItem::Create(MeshPart* part, int32_t levelOfDetail, float depth, const OrientedBox& bounds)
{
    void* memory = TakeItemMemory<MeshItemPool, MeshPartRenderItem>("MeshPartRenderItem");
    // Every member has its initialiser, so the item is built in one pass, without zeroing first.
    auto* item = new (memory) MeshPartRenderItem;
    item->part = part;
    item->levelOfDetail = levelOfDetail;
    item->viewDepth = depth;
    item->occlusionBounds = bounds;
    return RenderItemPtr(item);
}

int32_t MeshPartRenderItem::PooledCount()
{
    return MeshItemPool::Count();
}

size_t MeshPartRenderItem::SpareHeapBlocks()
{
    return SpareBlocks<MeshPartRenderItem>::Instance().Count();
}

void MeshPartRenderItem::Release()
{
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
    return SpareBlocks<QuadBatchRenderItem>::Instance().Count();
}

void QuadBatchRenderItem::Release()
{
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
