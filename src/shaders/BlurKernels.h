#pragma once

#include <array>
#include <cstdint>

namespace hvn {

// The numbers the blur passes upload, kept apart from their drawing so that they can be checked
// on their own. Any thread.

// The 13 normalised weights of the Gaussian blur for tap distances 0..6. A sigma of 0 (or less)
// gives the box filter, every weight 1/13.
[[nodiscard]] std::array<float, 7> GaussianWeights(float sigma);

// "uSampleOffsetsWeights" of one Gaussian pass: entries (offset x, offset y, weight, 1) for the
// taps k = 6, 5, ..., 1, 0, -1, ..., -6, the offset being k x texelStep along the pass's axis.
// texelStep is (1 / width, 0) for the horizontal pass and (0, 1 / height) for the vertical one; a
// size that is not positive gives zero offsets.
struct GaussianTapTable {
    std::array<float, 13 * 4> values;
};
enum class BlurAxis : uint8_t { Horizontal, Vertical };
[[nodiscard]] GaussianTapTable GaussianTaps(float sigma, BlurAxis axis, int32_t sourceSize);

// The passes of the Kawase blur by kernel type: their count and the distance of each. Types above
// 5 fall back to type 0.
struct KawaseKernel {
    uint32_t passCount;
    std::array<float, 10> distances;
};
[[nodiscard]] const KawaseKernel& KawaseKernelFor(uint32_t kernelType);
// Whether pass `pass` (0-based) of a kernel with `passCount` passes writes the caller's target
// rather than the temporary: the passes alternate so that the last one writes the target.
[[nodiscard]] constexpr bool KawasePassWritesTarget(uint32_t pass, uint32_t passCount)
{
    return (passCount - 1 - pass) % 2 == 0;
}

}
