#pragma once

#include "renderer/RendererMember.h"
#include "renderer/passes/AmbientOcclusionSettings.h"
#include "renderer/passes/RendererPasses.h"

#include <array>
#include <cstdint>

namespace hvn {

class FrameTargets;
class RenderTargetSet;

// The renderer's ten passes, built in the order their ids are listed (3, 9, 4, 8, 12, 14, 2, 11,
// 15, 7), which is also their order in the process-wide list of passes. The forward and
// reflection passes set up their occlusion read-backs as they are built (when the device can
// read back). Restoring the device writes the ambient-occlusion values again. Main thread.
class PassSet final : public RendererMember {
public:
    static constexpr std::array<uint32_t, 10> kOrder {3, 9, 4, 8, 12, 14, 2, 11, 15, 7};

    // `targets` is the renderer's shared render-target set (it outlives the set).
    explicit PassSet(RenderTargetSet* targets);

    void RestoreDeviceResources() override { ambientOcclusion.ApplyDeviceValues(); }
    // Points the passes that read the frame targets (the ambient-occlusion pass, the highlight
    // pass and the query pass) at them; null, or targets that do not exist, disconnects them.
    void ConnectFrameTargets(const FrameTargets* targets);

    // In construction order; the image pass is built after the geometry and reflection passes
    // that hold its address.
    GeometryPass geometry;
    QueryOcclusionPass queryOcclusion;
    ForwardPass forward;
    ObjectHighlightPass objectHighlight;
    SsaoBlurPass ssaoBlur;
    CascadeDebugPass cascadeDebug;
    ReflectionPass reflection;
    OcclusionImagePass occlusionImage;
    DeferredShadowsPass deferredShadows;
    OverlayBucketPass overlay;
    AmbientOcclusionSettings ambientOcclusion;
};

} // namespace hvn
