#pragma once

#include <array>
#include <cstdint>

namespace hvn {

class AverageLuminance;
class DualFilteringBlur;
class FrameBuffer;
class GaussianBlur;
class KawaseBlur;
class RenderTargetSet;
class TextureCopier;
struct CameraMatrices;

// What the post-processing chain prepared for the effects of one run, and the shared tools they
// draw with. Valid only during that run; null entries were not prepared (or do not exist).
// Recording thread.
struct PostProcessFrame {
    // Half and quarter size copies of the source colour (requirement 0x01).
    std::array<FrameBuffer*, 2> colourLevels {};
    // Half and quarter size depth-only levels of the nearest and farthest depth (0x04, 0x08).
    std::array<FrameBuffer*, 2> depthMinLevels {};
    std::array<FrameBuffer*, 2> depthMaxLevels {};
    // The tone parameters at the current frame-clock time: 0..4 for the tone mapping, 5 the
    // exposure speed.
    std::array<float, 6> toneParameters {};
    // Whether the tone mapping reads the adapted rather than the measured luminance.
    bool useAdaptedLuminance = true;
    // The luminance measured (and adapted) this run, when requirement 0x10 was met.
    AverageLuminance* luminance = nullptr;
    bool luminanceMeasured = false;
    // The duration of the last frame in seconds (0 for the sprite callers).
    float timeStep = 0.0f;
    RenderTargetSet* targets = nullptr;
    TextureCopier* copier = nullptr;
    GaussianBlur* gaussianBlur = nullptr;
    KawaseBlur* kawaseBlur = nullptr;
    DualFilteringBlur* dualFilteringBlur = nullptr;
    // The caller's view, copied by the chain for the run; may be null.
    const CameraMatrices* viewTransforms = nullptr;
};

}
