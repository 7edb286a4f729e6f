#pragma once

#include "core/Vector4f.h"

#include <cstdint>

namespace hvn {

// The ambient light the shaders read as irradiance: three colour channels of second-order
// spherical harmonics packed into seven 4-float vectors. Plain data; any thread may use its own.
struct SphericalHarmonicsLighting {
    Vector4f vectors[7];

    // Packs nine coefficients per channel (real L2 basis order) into the shader vectors: one
    // constant-and-linear vector per channel, one quadratic vector per channel, then the last
    // quadratic term of all three with 1.
    static void FromColourCoefficients(const float red[9], const float green[9], const float blue[9],
                                       SphericalHarmonicsLighting& out);
    // The built-in ambient light of models and scenes. Inline copies of a constant: every model
    // made or copied starts with it.
    static void InitDefault(SphericalHarmonicsLighting& out) { out = s_default; }
    [[nodiscard]] static SphericalHarmonicsLighting Default() { return s_default; }
    // No ambient light at all: what a program's irradiance is reset to.
    [[nodiscard]] static const SphericalHarmonicsLighting& Neutral();

    // Blending between two lightings over time.
    static void Copy(SphericalHarmonicsLighting& destination, const SphericalHarmonicsLighting& source);
    // result = a + (b - a) * t for each of the 28 values; t is not clamped.
    static void Lerp(SphericalHarmonicsLighting& result, const SphericalHarmonicsLighting& a,
                     const SphericalHarmonicsLighting& b, float t);
    // The value of a ramp at `now`: the source before start, the target from end on, the blend
    // in between (a ramp whose start equals its end switches at that instant).
    static void SampleRamp(SphericalHarmonicsLighting& result, uint64_t start, const SphericalHarmonicsLighting& source,
                           uint64_t end, const SphericalHarmonicsLighting& target, uint64_t now);

private:
    // The built-in light, packed by the packing itself before any code runs.
    static const SphericalHarmonicsLighting s_default;
};
static_assert(sizeof(SphericalHarmonicsLighting) == 112);

// A timed blend from the lighting shown up to `start` to the one shown from `end` on
// (milliseconds of the frame clock).
struct LightingRamp {
    uint64_t start { 0 };
    SphericalHarmonicsLighting source;
    uint64_t end { 0 };
    SphericalHarmonicsLighting target;

    static constexpr uint64_t kBlendMilliseconds = 750;

    [[nodiscard]] SphericalHarmonicsLighting Sample(uint64_t now) const
    {
        SphericalHarmonicsLighting out;
        SphericalHarmonicsLighting::SampleRamp(out, start, source, end, target, now);
        return out;
    }
    // Restarts the ramp towards `value` from what it shows at `now`, over 750 ms.
    void Retarget(const SphericalHarmonicsLighting& value, uint64_t now)
    {
        const SphericalHarmonicsLighting shown = Sample(now);
        source = shown;
        start = now;
        target = value;
        end = now + kBlendMilliseconds;
    }
};

} // namespace hvn
