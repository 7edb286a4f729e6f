#pragma once

#include "core/FrameStats.h"
#include "gl/RenderContext.h"

#include <vector>

namespace hvn {

// The render thread's frame rate as the main thread follows it: the timing samples the main
// render context publishes are taken into statistics of the main thread's own, which the
// "Render" frame-rate overlay reads, resets and resizes without touching the render thread's.
//
// Main thread only.
class RenderThreadTiming {
public:
    // The statistics with every sample published so far taken in; null without a context, and
    // for a context that draws on the calling thread (there is no render thread to follow).
    [[nodiscard]] FrameStats* Follow(RenderContext* context);

private:
    FrameStats m_stats;
    std::vector<RenderContext::FrameTimingSample> m_samples;
};

} // namespace hvn
