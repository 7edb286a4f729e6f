/*
 * Feeds the frame timings taken from a deferred render context, one by one, into statistics kept
 * here.
 */
#include "app/RenderThreadTiming.h"

namespace hvn {

FrameStats* RenderThreadTiming::Follow(RenderContext* context)
{
    if (!context || !context->IsDeferred())
        return nullptr;
    // Emptied first so that the last call's samples cannot be counted again.
    m_samples.clear();
    (void)context->TakeFrameTimingSamples(m_samples);
    for (const RenderContext::FrameTimingSample& sample : m_samples) {
        m_stats.intervalSample = sample.interval;
        m_stats.renderSample = sample.render;
        m_stats.idleSample = sample.idle;
        m_stats.Update();
    }
    return &m_stats;
}

} // namespace hvn
