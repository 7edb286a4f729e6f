#pragma once

#include <cstdint>

namespace hvn {

// Which live set of the device holds a resource. The kinds are notified in this order, each in
// registration order, so the kind decides who hears of a resize or reset first.
enum class GpuResourceKind : int32_t {
    // Renderer objects that must hear before the device's own objects.
    Early = 0,
    // GL objects of the device layer, contexts and most device-tracked objects.
    Device = 1,
    // The renderer object itself.
    Renderer = 2,
    // Buffer recycle pools, the shader-program registry and render-target sets.
    Late = 3,
};

constexpr int32_t kGpuResourceKindCount = 4;

// Base of every object that needs the device's resize, reset and release notices. The object
// registers itself with `RenderDevice::RegisterResource`; the destructor unregisters it while a
// device exists. Created and destroyed on the main thread unless its class says otherwise.
class GpuResource {
public:
    explicit GpuResource(GpuResourceKind kind)
        : m_kind(kind)
    {
    }
    virtual ~GpuResource();

    GpuResource(const GpuResource&) = delete;
    GpuResource& operator=(const GpuResource&) = delete;

    // Drops the object's GL names before a device reset.
    virtual void ReleaseGLObjects() {}
    // Phase 0 comes before the GL contexts are torn down, phase 1 after they were re-created.
    virtual void OnDeviceReset(int32_t phase) {}
    virtual void OnWindowResize(int32_t width, int32_t height) {}

    [[nodiscard]] bool IsRegistered() const { return m_registered; }
    [[nodiscard]] GpuResourceKind Kind() const { return m_kind; }

private:
    friend class RenderDevice;
    bool m_registered = false;
    GpuResourceKind m_kind;
};

}
