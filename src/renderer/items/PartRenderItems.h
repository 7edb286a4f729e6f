#pragma once

#include "core/Matrix44.h"
#include "renderer/items/ModelPartDraws.h"
#include "renderer/passes/RenderItem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

template <typename T>
class IndexPool;
class GpuQuery;
class MeshPart;
class QuadBatchPart;

// The render item of one mesh part in one or more passes: the part and the level of detail chosen
// for the view. The passes of a part that draw it with the same depth, bounds and filter file one
// item between them, each entry holding it once, with a level of its own for each pass. Items
// come from a fixed pool of their class (the heap when it is full) and go back there at the
// Release of their last entry. Main thread only.
class MeshPartRenderItem final : public RenderItem {
public:
    static constexpr int32_t kPoolCapacity = 4096;
    static constexpr uint32_t kPassLevelRows = 10;

    [[nodiscard]] static RenderItemPtr Create(MeshPart* part, int32_t levelOfDetail, float depth);
    // The same with the occlusion bounds the item is tested by, its flag word, hidden groups and
    // instance transforms: every member is written once, in one place.
    [[nodiscard]] static RenderItemPtr Create(MeshPart* part, int32_t levelOfDetail, float depth,
                                              const OrientedBox& bounds, uint32_t flags,
                                              const HiddenGroupList& hiddenGroups,
                                              std::span<const Matrix44> instances);
    // Live items in the pool (heap items not counted).
    [[nodiscard]] static int32_t PooledCount();
    // Heap blocks of released items past the pool, kept for the next items.
    [[nodiscard]] static size_t SpareHeapBlocks();

    // Files the item once more, for pass `passId` drawing `level`: one more Release is then needed
    // before the item goes back. False (nothing changed) for a pass id above 9 or a level outside
    // -128 .. 127; the caller makes an item of its own then.
    // Inline: the passes of every part call it.
    [[nodiscard]] bool AddFiling(uint32_t passId, int32_t level)
    {
        if (passId >= kPassLevelRows || level < INT8_MIN || level > INT8_MAX || m_filings == UINT16_MAX)
            return false;
        m_passLevels[passId] = int8_t(level);
        m_ownLevelPasses = uint16_t(m_ownLevelPasses | (1u << passId));
        ++m_filings;
        return true;
    }
    // The level drawn in pass `passId`: its own when the item was filed again for that pass,
    // otherwise `levelOfDetail`.
    [[nodiscard]] int32_t LevelOfDetail(uint32_t passId) const
    {
        if (passId < kPassLevelRows && (m_ownLevelPasses & (1u << passId)) != 0)
            return m_passLevels[passId];
        return levelOfDetail;
    }
    // Entries holding the item.
    [[nodiscard]] uint32_t Filings() const { return m_filings; }
    // `count` more holders besides the entries (a kept filing, or entries filed from it): as many
    // more Release calls are then needed before the item goes back. False, with nothing changed,
    // when the count would pass its limit.
    [[nodiscard]] bool Hold(uint32_t count = 1)
    {
        if (count > uint32_t(UINT16_MAX - m_filings))
            return false;
        m_filings = uint16_t(m_filings + count);
        return true;
    }

    void Release() override;
    // Hands the item to the renderer's mesh part drawer; nothing without a renderer.
    void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects) override;
    [[nodiscard]] RenderItemDrawer* GetDrawer(Renderer& renderer) const override;

    MeshPart* part = nullptr;
    // The level of the pass the item was made for (and of any pass without its own, see
    // LevelOfDetail).
    int32_t levelOfDetail = 0;
    // Groups of the part's index ranges to leave out or to split the highlight by; absent by
    // default (the part draws whole, with its queries).
    HiddenGroupList hiddenGroups;
    // The occlusion queries the draw is split over; the owner keeps them alive for the frame.
    std::span<GpuQuery* const> queries;
    // Drawn with the model's highlight colour.
    uint8_t highlight = 0;
    // The part's own occlusion query when the model measures its parts; `queries` then spans it.
    GpuQuery* query = nullptr;
    // The instance transforms of the submission (empty: the part draws once); the submitter keeps
    // them until the lists are drawn.
    std::span<const Matrix44> instances;

private:
    // The pool destroys the items still live at exit.
    friend class IndexPool<MeshPartRenderItem>;

    // Bit n: pass n has its own level in m_passLevels.
    uint16_t m_ownLevelPasses = 0;
    uint16_t m_filings = 1;
    std::array<int8_t, kPassLevelRows> m_passLevels {};

    MeshPartRenderItem() = default;
    ~MeshPartRenderItem() override = default;
};

// The render item of one quad batch part in one pass. Pooled like MeshPartRenderItem.
class QuadBatchRenderItem final : public RenderItem {
public:
    static constexpr int32_t kPoolCapacity = 512;

    [[nodiscard]] static RenderItemPtr Create(QuadBatchPart* part, float depth);
    [[nodiscard]] static int32_t PooledCount();
    [[nodiscard]] static size_t SpareHeapBlocks();

    void Release() override;
    void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects) override;
    [[nodiscard]] RenderItemDrawer* GetDrawer(Renderer& renderer) const override;

    QuadBatchPart* part = nullptr;
    HiddenGroupList hiddenGroups;
    std::span<const Matrix44> instances;

private:
    friend class IndexPool<QuadBatchRenderItem>;

    QuadBatchRenderItem() = default;
    ~QuadBatchRenderItem() override = default;
};

} // namespace hvn
