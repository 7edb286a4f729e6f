#pragma once

#include <cstdint>

namespace hvn {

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

} // namespace hvn
