#pragma once

#include "gl/RenderTargetSet.h"

#include <utility>

namespace hvn {

class RenderContext;

// The target the ambient-occlusion pass writes ("SSAO"). When one of the pass's inputs is
// missing it is not drawn but cleared to white, which every reader takes as no occlusion.
//
// Main thread.
class AmbientOcclusionTarget {
public:
    void Set(RenderTargetPtr target) { m_target = std::move(target); }
    void Release() { m_target = RenderTargetPtr(); }
    [[nodiscard]] const RenderTargetPtr& Target() const { return m_target; }

    // Records, on `context`: bind the target, clear its colour to (1, 1, 1, 1), bind again the
    // framebuffer that was bound before. Nothing without a target.
    void ClearToWhite(RenderContext& context) const;

private:
    RenderTargetPtr m_target;
};

} // namespace hvn
