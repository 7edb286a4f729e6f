#pragma once

#include "core/SharedPtr.h"
#include "gl/FrameBuffer.h"

#include <array>

namespace hvn {

class GpuTexture;

// A framebuffer over a cube map whose six faces are cleared to one colour before they are drawn
// into (the environment blend and the reflection captures).
class CubeMapTarget {
public:
    explicit CubeMapTarget(SharedPtr<FrameBuffer> frameBuffer = {}) : m_frameBuffer(std::move(frameBuffer)) {}

    // Binds the framebuffer on the main context once per face (+X, -X, +Y, -Y, +Z, -Z), attaches
    // that face, sets the viewport to the attachment's size and clears it with the clear colour.
    // Main thread or a pool worker: off the render thread the work is recorded. Nothing is done
    // without a framebuffer or a main context.
    void ClearFaces();

    void SetClearColour(float red, float green, float blue, float alpha) { m_clear = {red, green, blue, alpha}; }
    void SetFrameBuffer(SharedPtr<FrameBuffer> frameBuffer) { m_frameBuffer = std::move(frameBuffer); }
    [[nodiscard]] FrameBuffer* Target() const { return m_frameBuffer.Get(); }
    [[nodiscard]] bool Cleared() const { return m_cleared; }

private:
    SharedPtr<FrameBuffer> m_frameBuffer;
    std::array<float, 4> m_clear {0.0f, 0.0f, 0.0f, 0.0f};
    bool m_cleared = false;
};

// The environment texture a model or view samples, with the level parameter its shader reads.
// When no texture is set the binding falls back to its default texture, or to its framebuffer's
// first colour attachment while it is one of the framebuffer-fed bindings (index < count).
class EnvironmentMapBinding {
public:
    EnvironmentMapBinding(int32_t index, int32_t count, bool useFrameBuffer) :
        m_index(index), m_count(count), m_useFrameBuffer(useFrameBuffer)
    {
    }

    void SetFrameBuffer(SharedPtr<FrameBuffer> frameBuffer) { m_frameBuffer = std::move(frameBuffer); }
    void SetDefaultTexture(SharedPtr<GpuTexture> texture) { m_default = std::move(texture); }

    // Holds `texture` (releasing the old one), chooses what is sampled and sets the parameters to
    // (level count of the choice, 8192, 0, 0); answers the level count. A fallback to a
    // framebuffer without a colour attachment takes the default texture instead, and with none
    // of either nothing is sampled and the level count is 0.
    float SetTexture(SharedPtr<GpuTexture> texture);

    [[nodiscard]] GpuTexture* Chosen() const { return m_chosen; }
    [[nodiscard]] const SharedPtr<GpuTexture>& Bound() const { return m_texture; }
    [[nodiscard]] const std::array<float, 4>& Parameters() const { return m_parameters; }

private:
    int32_t m_index = 0;
    int32_t m_count = 0;
    bool m_useFrameBuffer = false;
    SharedPtr<FrameBuffer> m_frameBuffer;
    SharedPtr<GpuTexture> m_default;
    SharedPtr<GpuTexture> m_texture;
    GpuTexture* m_chosen = nullptr;
    std::array<float, 4> m_parameters {0.0f, 0.0f, 0.0f, 0.0f};
};

} // namespace hvn
