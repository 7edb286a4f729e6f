#pragma once
// The environment a scene is drawn in: the record of the zone under the viewer moved into the
// renderer's sun, fog and scattering values, and the renderer-side parts of that update.

#include <array>
#include <cstdint>

namespace hvn {

class EnvironmentRecord;
class ShaderEffectRegistry;

// How long a changed environment takes to reach its new values.
inline constexpr uint64_t kEnvironmentChangeMs = 5000;
// The fog starts this fraction of its distance earlier per offset unit (with 1,024 units
// added); the single-precision float nearest to 1 / 14,844.
inline constexpr float kFogStartStep = 6.7367284e-05f;
// The built-in second scattering colour; a record that keeps it takes the fog's colour instead.
inline constexpr std::array<float, 3> kDefaultScatteringB {0.3f, 0.3f, 0.5f};

// The red, green and blue of a packed 0xRRGGBBAA environment colour in 0..1, raised to the power
// 2.2 when the shaders take linear inputs.
[[nodiscard]] std::array<float, 3> EnvironmentColour(uint32_t packed, bool linearInputs);

// The fog's (start, end) for a record's distance and offset: the end is the fog distance when it
// is positive and within the view distance, else the view distance; the start lies
// (1 - (offset x 4 + 1024) x kFogStartStep) of the way there, not below 0. Archive values that
// give no usable range (a non-finite value, an end not above the start) answer false and leave
// `range` as it was.
[[nodiscard]] bool EnvironmentFogRange(float fogDistance, int32_t fogOffset, float viewDistance,
                                       std::array<float, 2>& range);

// The second scattering colour: `fallback` when every component is within 0.002 of the built-in
// default, else the record's own.
[[nodiscard]] std::array<float, 3> EnvironmentScatteringB(const float (&colour)[3], const std::array<float, 3>& fallback);

// The third of the renderer triple as sent: 1.1 when the second is below 0.5 and the third below
// 1.1, else the third.
[[nodiscard]] float EnvironmentTripleThird(float second, float third);

// What the environment update needs beyond the scene: the frame clock, the renderer's effects,
// and the renderer-side parts (post-processing values, sky, the environment cube). The renderer
// implements it; tests give a recording fake. Main thread.
class SceneEnvironmentHost {
public:
    virtual ~SceneEnvironmentHost() = default;

    // Milliseconds of the frame clock.
    [[nodiscard]] virtual uint64_t NowMs() const = 0;
    // The renderer's shader effects; null without a renderer.
    [[nodiscard]] virtual ShaderEffectRegistry* Effects() = 0;
    // The tone values, switches, triple and colour-remap layers of `record` into the current
    // post-processing settings, over `durationMs` from `nowMs` (0: at once).
    virtual void ApplyPostProcessing(const EnvironmentRecord& record, uint64_t durationMs, uint64_t nowMs) = 0;
    // The sky box the record names, shown after `durationMs` of cross-fade (-1: no sky).
    virtual void SetPendingSky(int32_t skyBoxId, uint64_t durationMs, uint64_t nowMs) = 0;
    // One frame of the environment cube's cross-fade for the current environment; the blend cube
    // is cleared to `clearColour` while nothing can be mixed.
    virtual void BlendEnvironmentCube(const EnvironmentRecord& current, const std::array<float, 4>& clearColour,
                                      uint64_t nowMs) = 0;
    // The colour the sky box's horizon takes (the scene's clear colour).
    virtual void SetHorizonColour(const std::array<float, 4>& colour) = 0;
};

} // namespace hvn
