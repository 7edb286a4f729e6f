#include "shaders/BlurKernels.h"

#include <cmath>

namespace hvn {

std::array<float, 7> GaussianWeights(float sigma)
{
    std::array<float, 7> weights {};
    if (!(sigma > 0.0f)) {
        weights.fill(1.0f / 13.0f);
        return weights;
    }
    // The normalisation below cancels the 1 / (sigma sqrt(2 pi)) factor, but it is kept so that
    // the unnormalised values are those of the density.
    double total = 0.0;
    std::array<double, 7> g {};
    for (int k = 0; k < 7; ++k) {
        g[size_t(k)] = (0.3989423 / double(sigma)) * std::exp(-double(k * k) / (2.0 * double(sigma) * double(sigma)));
        total += k == 0 ? g[0] : 2.0 * g[size_t(k)];
    }
    for (size_t k = 0; k < 7; ++k)
        weights[k] = float(g[k] / total);
    return weights;
}

GaussianTapTable GaussianTaps(float sigma, BlurAxis axis, int32_t sourceSize)
{
    const std::array<float, 7> weights = GaussianWeights(sigma);
    const float step = sourceSize > 0 ? 1.0f / float(sourceSize) : 0.0f;
    GaussianTapTable table {};
    // Positive side from the farthest tap in, the centre, then the negative side outwards.
    constexpr int kOrder[13] = {6, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6};
    for (size_t i = 0; i < 13; ++i) {
        const int k = kOrder[i];
        const float offset = float(k) * step;
        float* entry = &table.values[i * 4];
        entry[0] = axis == BlurAxis::Horizontal ? offset : 0.0f;
        entry[1] = axis == BlurAxis::Vertical ? offset : 0.0f;
        entry[2] = weights[size_t(k < 0 ? -k : k)];
        entry[3] = 1.0f;
    }
    return table;
}

const KawaseKernel& KawaseKernelFor(uint32_t kernelType)
{
    static const KawaseKernel kKernels[6] = {
        {2, {0, 0}},
        {3, {0, 1, 1}},
        {4, {0, 1, 1, 2}},
        {5, {0, 1, 2, 2, 3}},
        {7, {0, 1, 2, 3, 4, 4, 5}},
        {10, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10}},
    };
    return kKernels[kernelType <= 5 ? kernelType : 0];
}

}
