#pragma once

#include <cstdint>

namespace hvn {

// A GPU fence: lets one context's GL stream wait for another's work. Used on the thread whose
// context inserted or waits on it.
struct GpuFence {
    uint64_t generation = 0;
    // GL sync handle; 0 = none, 1 = inserted on a device without sync objects.
    uint64_t handle = 0;

    // Stamps the fence and inserts a sync (or marks it 1 without sync support), then flushes.
    // Answers false, without a flush, when GL gave no sync object.
    [[nodiscard]] bool Insert();
    // Makes the calling context's GL stream wait for the fence; only flushes without sync support.
    void Wait() const;
    void Delete();
};

}
