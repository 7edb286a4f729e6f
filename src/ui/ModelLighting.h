#pragma once

#include "core/Vector3f.h"

#include <array>
#include <cstdint>

namespace hvn {

// The light every model component's picture is drawn with: one set for all of them, so a script
// that changes it changes every component's. The two light colours are the intensities times
// the first and the second scale; the light shines along the negated, normalised vector.
//
// Main thread only.
struct ModelLighting {
    std::array<float, 3> scales {2.0f, 2.5f, 0.0f};
    std::array<float, 3> intensities {1.0f, 1.0f, 1.0f};
    Vector3f lightVector {-50.0f, 10.0f, -50.0f};
    // The sun-shadow setting the picture's single cascade uses.
    float shadowParameter = -0.0135f;
    int32_t lightMode = -1;
    // The fixed post-processing values of the picture.
    std::array<float, 4> postValues {1.0f, 0.0f, 5.0f, 1.0f};

    // The set the drawing reads.
    [[nodiscard]] static ModelLighting& Shared();
    void Reset() { *this = ModelLighting {}; }
    // From script values: scales s / 256, intensities i / 255 clamped to 0..1, the light vector
    // (x, -y, z) normalised, and the mode. A vector of length 0 keeps the previous one; the
    // shadow parameter and the post-processing values are not changed.
    void Set(const std::array<int32_t, 3>& scaleValues, const std::array<int32_t, 3>& intensityValues, int32_t x,
             int32_t y, int32_t z, int32_t mode);
};

} // namespace hvn
