/*
 * Holds the default steps of a render pass and the process-wide list of live passes. The
 * constructor enters a pass and the destructor removes it, so the list follows object lifetimes;
 * the default steps do nothing and accept the view.
 */
#include "renderer/passes/RenderPass.h"

#include <algorithm>
#include <vector>

namespace hvn {

namespace {

std::vector<RenderPass*>& LiveList()
{
    // Built on first use, so passes constructed during static initialization find it ready.
    static std::vector<RenderPass*> passes;
    return passes;
}

} // namespace

RenderPass::RenderPass(uint32_t passId)
    : m_passId(passId)
{
    Register(*this);
}

RenderPass::~RenderPass()
{
    Unregister(*this);
}

void RenderPass::Prepare(Renderer*, const ShaderEffectSet&, const RenderView&, RenderItemLists&) {}

bool RenderPass::Begin(DrawState&, RenderContext&, const ShaderEffectSet&, const RenderView&, RenderItemLists&)
{
    return true;
}

void RenderPass::End(DrawState&, RenderContext&, const ShaderEffectSet&, RenderItemLists&) {}

void RenderPass::VisitBucketSources(RenderItemLists&) {}

void RenderPass::SortBucket(Renderer* renderer, const DrawState& drawState, const ShaderEffectSet& effects,
                            const RenderView& view, RenderItemLists& lists, uint32_t bucket)
{
    // With occlusion off the predicate is never called; it only completes the template's
    // arguments.
    SortBucket(renderer, drawState, effects, view, lists, bucket, false, [](const OrientedBox&) { return true; });
}

void RenderPass::Register(RenderPass& pass)
{
    std::vector<RenderPass*>& passes = LiveList();
    if (passes.size() == passes.capacity())
        passes.reserve(std::max<size_t>(1, 2 * passes.size()));
    passes.push_back(&pass);
}

void RenderPass::Unregister(RenderPass& pass)
{
    std::vector<RenderPass*>& passes = LiveList();
    auto found = std::find(passes.begin(), passes.end(), &pass);
    if (found != passes.end())
        passes.erase(found);
}

// The span views the list's own storage, so constructing or destroying a pass invalidates it.
std::span<RenderPass* const> RenderPass::LivePasses()
{
    return LiveList();
}

}
