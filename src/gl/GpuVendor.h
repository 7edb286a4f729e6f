#pragma once

#include <cstdint>

namespace hvn {

// The maker of the GL implementation, as the device probe identifies it. Several rules of the
// device layer (buffer writes, read-backs, capability fixes) depend on it.
enum class GpuVendor : int32_t {
    Unknown = -1,
    AMD = 0,
    Intel = 1,
    NVIDIA = 2,
    Imagination = 3,
    Qualcomm = 4,
    ARM = 5,
    Broadcom = 6,
    Vivante = 7,
};

}
