#pragma once

#include <cstdint>

namespace hvn {

// What the render items of a model's parts read of the model when they draw. Set by the owner of
// the model on the main thread (placement, fading, highlighting); Model::InitEmpty resets it.
struct ModelDrawParams {
    float modelMatrix[16] {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The fade evaluated for the frame: below 0 the model is fading (-1 hidden), 0 it is fully
    // shown. -1 until the model's first frame evaluates its fade.
    float fade = -1.0f;
    float tint[4] {0, 0, 0, 0};
    // The fourth value switches the highlight on when above 0.
    float highlightColour[4] {0, 0, 0, 0};
    float highlightScale = 0.0f;
    // The second highlight colour of the object highlight pass; its fourth value is its switch.
    float secondHighlightColour[4] {0, 0, 0, 0};
    float secondHighlightScale = 0.0f;
    float objectShadowAttenuation = 1.0f;
    // The map level the model stands on; -1 unknown.
    int32_t level = -1;
    // The rectangle (x, z) whose point lights reach the model: minimum, then maximum corner.
    float pointLightMin[2] {0, 0};
    float pointLightMax[2] {0, 0};
};

} // namespace hvn
