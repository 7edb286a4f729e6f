#pragma once

#include "core/Vector4f.h"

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
    // The built-in ambient light of models and scenes.
    static void InitDefault(SphericalHarmonicsLighting& out);
    [[nodiscard]] static SphericalHarmonicsLighting Default();
    // No ambient light at all: what a program's irradiance is reset to.
    [[nodiscard]] static const SphericalHarmonicsLighting& Neutral();
};
static_assert(sizeof(SphericalHarmonicsLighting) == 112);

} // namespace hvn
