#pragma once

#include <string>

namespace hvn {

struct DeviceCapabilities;

// Text builders the post-processing effects call while assembling their own programs.
// Program-building thread (they read the include resolver).

// The tone-mapping operator: 0 REINHARD_ADVANCED_RGB, 1 REINHARD_ADVANCED_LUM, 2 FILMIC_HEJL_DAWSON,
// 3 FILMIC_UNCHARTED2, 4 FILMIC_HABLE. Any other value writes no define, and the operators file
// then stops compilation with its error for a missing operator.
[[nodiscard]] std::string ToneMapOperatorSource(int toneMapOperator);

// How the average-luminance targets store a value: 0 a float in red, 2 packed into the four
// channels of an 8-bit RGBA target. Storage 1 gets no read or write functions.
[[nodiscard]] std::string LuminanceUnpackSource(int luminanceStorage);
[[nodiscard]] std::string LuminanceUtilsSource(int luminanceStorage);

// A complete fragment source that averages the log luminance of 4 x 4 taps; with outputExponent
// the average is written back as a luminance instead of its logarithm.
[[nodiscard]] std::string LogLuminanceDownsampleSource(const DeviceCapabilities& capabilities, int luminanceStorage,
                                                       bool outputExponent);

}
