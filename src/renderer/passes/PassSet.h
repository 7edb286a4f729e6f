#pragma once

#include "renderer/RendererMember.h"
#include "renderer/passes/RendererPasses.h"

#include <array>
#include <cstdint>

namespace hvn {

class RenderTargetSet;

// The parameters of the ambient-occlusion blur pass, held for it by the renderer. Mode 1 reads
// the sample fields, mode 2 the radius, bias and strength, and the geometry-aware blur's switch
// and sharpness.
struct AmbientOcclusionSettings {
    float radius = 1.0f;
    float bias = 0.1f;
    float unusedA = 0.0f;
    float unusedB = 0.8f;
    int32_t unusedCount = 12;
    float strength = 2.0f;
    float sampleScale = 0.9f;
    float sampleRange = 20.0f;
    float sampleFalloff = 5.0f;
    float sampleDistance = 48.0f;
    uint8_t geometryAwareBlur = 1;
    float blurSharpness = 0.5f;

    // The values in use once the device objects exist, written after the build and every restore.
    void ApplyDeviceValues()
    {
        radius = 250.0f;
        strength = 2.75f;
        blurSharpness = 0.1f;
    }
};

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
