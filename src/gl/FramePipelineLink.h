#pragma once

namespace hvn {

// What a deferred context needs of the frame pipeline that runs its render thread.
class FramePipelineLink {
public:
    virtual ~FramePipelineLink() = default;
    // Lets the render thread pass its wait for the next frame so that it runs the context's
    // pending synchronous task (`RenderContext::RunPendingTask`). Any thread.
    virtual void WakeForSyncTask() = 0;
};

}
