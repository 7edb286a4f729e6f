#pragma once

#include "core/Matrix44.h"
#include "gl/GpuResource.h"
#include "gl/VertexAttributeSet.h"
#include "renderer/passes/RenderPass.h"

namespace hvn {

// A pass that draws a full-screen quad with small GL resources of its own. Its resources are
// made at construction, released on device loss and rebuilt on restoration; a derived pass that
// owns more overrides CreateResources and ReleaseResources and calls these first. Main thread
// only.
class FullScreenPass : public RenderPass, public GpuResource {
public:
    explicit FullScreenPass(uint32_t passId);
    ~FullScreenPass() override;

    // Builds the quad's vertex format ("aVertexPosition", "aTextureUV").
    virtual void CreateResources();
    // Clears the quad's vertex format.
    virtual void ReleaseResources();

    void ReleaseGLObjects() override { ReleaseResources(); }
    // 0: lost, the resources go; 1: restored, they are built again; other phases change nothing.
    void OnDeviceReset(int32_t phase) override;
    void OnWindowResize(int32_t, int32_t) override {}

    [[nodiscard]] const VertexAttributeSet& QuadFormat() const { return m_quadFormat; }
    [[nodiscard]] const Matrix44& Transform() const { return m_transform; }

protected:
    VertexAttributeSet m_quadFormat;
    Matrix44 m_transform;
};

}
