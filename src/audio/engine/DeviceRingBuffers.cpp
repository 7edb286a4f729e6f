#include "audio/engine/DeviceRingBuffers.h"

#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleFormat.h"

namespace hvn {

DeviceRingBuffers& DeviceRingBuffers::Instance()
{
    // Kept to the end of the process: a device callback may run during exit.
    static DeviceRingBuffers* buffers = new DeviceRingBuffers;
    return *buffers;
}

void DeviceRingBuffers::Make(uint32_t frames, uint32_t rate)
{
    for (auto& buffer : m_buffers) {
        if (buffer && buffer->GetCapacityFrames() == frames && buffer->NominalRate() == rate)
            continue;
        buffer = std::make_unique<SampleBuffer>(frames, 2, rate, SampleFormat::InterleavedSigned16());
    }
    readIndex.store(0, std::memory_order_relaxed);
}

} // namespace hvn
