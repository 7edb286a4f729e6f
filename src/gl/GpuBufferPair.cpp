/*
 * Keeps two static vertex buffers with the corners of a full-screen quad in step with the device's
 * life. The constructor only registers the object; CreateBuffers uploads the vertices, and a
 * device reset releases or remakes them.
 */
#include "gl/GpuBufferPair.h"

#include "gl/RenderDevice.h"
#include "core/Assertions.h"

#include <array>

namespace hvn {

namespace {

// x, y, z, u, v per vertex, in triangle-strip order.
constexpr std::array<float, 20> kPositionUv {
    -1.0f, 1.0f,  0.0f, 0.0f, 1.0f,
    1.0f,  1.0f,  0.0f, 1.0f, 1.0f,
    -1.0f, -1.0f, 0.0f, 0.0f, 0.0f,
    1.0f,  -1.0f, 0.0f, 1.0f, 0.0f,
};

// The same with r, g, b, a.
constexpr std::array<float, 36> kPositionUvColour {
    -1.0f, 1.0f,  0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f,  1.0f,  0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f,  -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f,
};

}

GpuBufferPair::GpuBufferPair()
    : GpuResource(GpuResourceKind::Device)
{
    RenderDevice* device = RenderDevice::Get();
    KILN_VERIFY(device);
    device->RegisterResource(*this);
}

GpuBufferPair::~GpuBufferPair()
{
    Reset();
}

bool GpuBufferPair::CreateBuffers()
{
    // The first answer is kept aside so that the second buffer is attempted even when the first
    // fails; the sizes are 80 and 144 bytes.
    bool made = positionUv.CreateVertexBuffer(sizeof kPositionUv, kPositionUv.data());
    return positionUvColour.CreateVertexBuffer(sizeof kPositionUvColour, kPositionUvColour.data()) && made;
}

void GpuBufferPair::Reset()
{
    positionUv.Release();
    positionUvColour.Release();
    layout.Reset();
}

void GpuBufferPair::OnDeviceReset(int32_t phase)
{
    // Phase 0 gives the buffers up; every other phase makes them again.
    if (phase == 0)
        Reset();
    else
        (void)CreateBuffers();
}

}
