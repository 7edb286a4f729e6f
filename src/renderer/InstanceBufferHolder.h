#pragma once

#include "gl/DeviceListener.h"
#include "gl/InstanceBufferSet.h"

namespace hvn {

// The renderer's per-frame vertex buffers of its modules. It hears of every frame from the
// render device and then ages its set, exactly as AgeBuffers does when the renderer calls it
// itself. Made once by the renderer, on the main thread with the device in place.
class InstanceBufferHolder final : public DeviceListener {
public:
    // Puts itself on the device's listener list.
    InstanceBufferHolder();
    ~InstanceBufferHolder() override = default;

    // Counts every buffer of the set down and hands the expired ones back to the vertex pool.
    void AgeBuffers() { m_buffers.Age(); }
    void OnFrame() override { AgeBuffers(); }

    [[nodiscard]] InstanceBufferSet& Buffers() { return m_buffers; }

private:
    InstanceBufferSet m_buffers;
};

} // namespace hvn
