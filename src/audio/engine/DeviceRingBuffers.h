#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace hvn {

class SampleBuffer;

// The three interleaved 16-bit stereo buffers between the mixer thread and the device callback.
// Each is handed over without a lock: the mixer thread writes one only when it is empty and
// publishes it with CommitWrite; the callback drains it and moves on. writeIndex belongs to the
// output (mixer thread), readIndex to the callback; both are reset when the output stops.
class DeviceRingBuffers {
public:
    static constexpr int32_t kCount = 3;

    // The process-wide set; made on first use, without buffers.
    [[nodiscard]] static DeviceRingBuffers& Instance();

    // Makes the three buffers (frames frames, stereo, at the rate) unless buffers of that size and
    // rate exist. Main thread, while no device plays from them.
    void Make(uint32_t frames, uint32_t rate);
    [[nodiscard]] SampleBuffer* Buffer(int32_t index) const { return m_buffers[index].get(); }

    std::atomic<int32_t> readIndex{0};

private:
    std::unique_ptr<SampleBuffer> m_buffers[kCount];
};

} // namespace hvn
