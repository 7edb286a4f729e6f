/*
 * Turns integer script values into the single light set held for the whole process, which keeps
 * them until it is next changed.
 */
#include "ui/ModelLighting.h"

#include <algorithm>
#include <cstddef>

namespace hvn {

ModelLighting& ModelLighting::Shared()
{
    static ModelLighting lighting;
    return lighting;
}

void ModelLighting::Set(const std::array<int32_t, 3>& scaleValues, const std::array<int32_t, 3>& intensityValues,
                        int32_t x, int32_t y, int32_t z, int32_t mode)
{
    for (size_t i = 0; i < 3; ++i) {
        // Scales are not clamped: 640 becomes 2.5, while an intensity of 300 is cut to 1.
        scales[i] = float(scaleValues[i]) / 256.0f;
        intensities[i] = std::clamp(float(intensityValues[i]) / 255.0f, 0.0f, 1.0f);
    }
    const Vector3f source {float(x), -float(y), float(z)};
    if (Vector3f::Dot(source, source) > 0.0f)
        lightVector = Vector3f::Normalized(source);
    lightMode = mode;
}

} // namespace hvn
