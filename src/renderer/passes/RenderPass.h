#pragma once

#include "renderer/passes/RenderItemLists.h"

#include <cstdint>
#include <span>

namespace hvn {

struct DrawState;
class RenderContext;
class RenderView;
class Renderer;
struct ShaderEffectSet;

// One step of drawing a view: the buckets of its row of the view's render-item lists, or a
// full-screen effect. The pass id (0 to 31) names the row (ids 10 and above have none) and the
// pass's bit in view masks. Every pass is entered in the process-wide list of live passes while
// it exists.
//
// A view run calls, for each pass its mask admits: Prepare (all passes first, in list order),
// then Begin with a fresh draw state; when Begin answers true, Draw and End with the same draw
// state; then the caller releases the draw state. Main thread only.
class RenderPass {
public:
    explicit RenderPass(uint32_t passId);
    virtual ~RenderPass();
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    [[nodiscard]] uint32_t Id() const { return m_passId; }

    // Before any pass of the view begins: may read the lists and mark their sources; draws
    // nothing.
    virtual void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                         RenderItemLists& lists);
    // Fills the fresh draw state (target, viewports, states) for Draw and End. False declines the
    // view: Draw and End are skipped.
    [[nodiscard]] virtual bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                                     const RenderView& view, RenderItemLists& lists);
    virtual void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
                      RenderItemLists& lists) = 0;
    virtual void End(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                     RenderItemLists& lists);
    // Walks the sources of the pass's buckets; passes that track visibility override it.
    virtual void VisitBucketSources(RenderItemLists& lists);

    // Pre-pass, sort, then draw of a bucket of the pass's row; with `occlusion` only the items
    // that `visible` (called with an item's occlusion bounds) accepts, and those marked always
    // visible.
    template <typename Visible>
    void SortBucket(Renderer* renderer, const DrawState& drawState, const ShaderEffectSet& effects,
                    const RenderView& view, RenderItemLists& lists, uint32_t bucket, bool occlusion, Visible&& visible)
    {
        (void)lists.SortBucket(m_passId, bucket);
        if (occlusion)
            lists.DrawBucketFiltered(renderer, drawState, view, bucket, m_passId, effects, visible);
        else
            lists.DrawBucket(renderer, drawState, view, bucket, m_passId, effects);
    }
    void SortBucket(Renderer* renderer, const DrawState& drawState, const ShaderEffectSet& effects,
                    const RenderView& view, RenderItemLists& lists, uint32_t bucket);

    // Pre-pass on the pass's bucket; with `cull`, drops the entries `keep` rejects from it and,
    // position by position, from the same bucket of row 4; then sorts and draws the pass's bucket.
    template <typename Keep>
    void CullSortAndDrawBucket(Renderer* renderer, const DrawState& drawState, const ShaderEffectSet& effects,
                               const RenderView& view, RenderItemLists& lists, uint32_t bucket, bool cull, Keep&& keep)
    {
        lists.RegroupByProgramDepth(m_passId, bucket);
        if (cull)
            lists.CullInStep(m_passId, bucket, keep);
        (void)lists.SortBucket(m_passId, bucket);
        lists.DrawBucket(renderer, drawState, view, bucket, m_passId, effects);
    }

    // The process-wide list of live passes, in order of construction.
    static void Register(RenderPass& pass);
    // Removes the pass; one that is not listed leaves the list as it is.
    static void Unregister(RenderPass& pass);
    [[nodiscard]] static std::span<RenderPass* const> LivePasses();

    // What model parts read of a query pass when they file their items: the kind of query it
    // runs (0: none) and the buckets it draws (bit n: bucket n).
    int32_t queryKind = 0;
    uint32_t queryBucketMask = 0;

private:
    uint32_t m_passId = 0;
};

}
