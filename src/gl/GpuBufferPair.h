#pragma once

#include "gl/GpuBuffer.h"
#include "gl/GpuResource.h"
#include "gl/VertexLayout.h"

namespace hvn {

// The full-screen quad of the passes, as a four-vertex triangle strip in two vertex formats:
// position and texture coordinate (20-byte stride), and the same with a white colour (36-byte
// stride). Gives its buffers up when the device releases its GL objects or loses its context
// and makes them again on restore. Main thread; the device must exist.
class GpuBufferPair final : public GpuResource {
public:
    GpuBufferPair();
    ~GpuBufferPair() override;

    // False when either buffer could not be made.
    [[nodiscard]] bool CreateBuffers();
    // Releases both buffers and empties the layout.
    void Reset();

    void ReleaseGLObjects() override { Reset(); }
    void OnDeviceReset(int32_t phase) override;

    GpuBuffer positionUv;
    GpuBuffer positionUvColour;
    VertexLayout layout;
};

}
