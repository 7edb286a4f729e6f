#include "renderer/passes/OcclusionPass.h"

#include "gl/RenderDevice.h"

namespace hvn {

OcclusionPass::OcclusionPass(uint32_t passId, RenderTargetSet* targets)
    : RenderPass(passId)
    , GpuResource(GpuResourceKind::Device)
    , m_targets(targets)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

OcclusionPass::~OcclusionPass()
{
    // The base's unregistration follows in ~GpuResource.
    m_occlusionEnabled = false;
}

void OcclusionPass::Prepare(Renderer*, const ShaderEffectSet&, const RenderView&, RenderItemLists&)
{
    const uint32_t counter = m_windowCounter + 1;
    if (counter > kStatisticsDivisor) {
        m_windowCounter = 0;
        for (size_t i = 0; i < kStatisticCount; ++i) {
            m_published[i].store(m_sums[i].load(std::memory_order_seq_cst) / kStatisticsDivisor,
                                 std::memory_order_seq_cst);
            m_sums[i].store(0, std::memory_order_seq_cst);
        }
    } else {
        m_windowCounter = counter;
    }
    // FIXME: in views that allow occlusion the read-back step runs here once the passes own
    // their occlusion targets; until then no view has results to read.
}

void OcclusionPass::SetOcclusionEnabled(bool enabled)
{
    m_occlusionEnabled = enabled;
    if (enabled)
        CreateOcclusionTargets();
    else
        ReleaseOcclusion();
}

void OcclusionPass::CreateOcclusionTargets()
{
    // FIXME: the occlusion targets (named after OcclusionName) come with the renderer's passes;
    // until then occlusion stays without targets and the pass draws every item, as on a device
    // that cannot read them back.
}

void OcclusionPass::RestoreOcclusion()
{
    if (m_occlusionEnabled)
        CreateOcclusionTargets();
}

void OcclusionPass::ReleaseOcclusion() {}

void OcclusionPass::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseOcclusion();
    else if (phase == 1)
        RestoreOcclusion();
}

}
