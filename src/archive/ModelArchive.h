#pragma once

#include <cstdint>

namespace hvn {

// The archive that holds the model files: group = model id, one file per group. The test world's
// builder (tools/world/models.py) reads this line to serve its models under the same number.
inline constexpr uint32_t kModelArchive = 7;

} // namespace hvn
