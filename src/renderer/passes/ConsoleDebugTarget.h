#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "gl/GpuResource.h"

#include <cstdint>

namespace hvn {

class FrameBuffer;
class GpuTexture;

// The console's debug view target: a square colour texture whose side is half the larger window
// dimension with a framebuffer over it, and a shared texture the view also renders into. When
// the device lets go of its GL objects the target deletes both textures' GL objects and its
// framebuffer's and forgets the attachments, but keeps its side and its switch, so the view can
// make it again. Main thread only.
class ConsoleDebugTarget final : public GpuResource {
public:
    ConsoleDebugTarget();
    ~ConsoleDebugTarget() override;
    ConsoleDebugTarget(const ConsoleDebugTarget&) = delete;
    ConsoleDebugTarget& operator=(const ConsoleDebugTarget&) = delete;

    // Half the larger of the two window dimensions (0 for an empty window).
    [[nodiscard]] static uint32_t SideFor(int32_t windowWidth, int32_t windowHeight);

    // Makes the square texture for the window size and the framebuffer over it, and keeps
    // `shared` beside them. False, with nothing made, for an empty window, a shared texture
    // without GL texture or when GL refuses; the side is kept either way.
    [[nodiscard]] bool Create(int32_t windowWidth, int32_t windowHeight, const SharedPtr<GpuTexture>& shared);

    // Deletes the GL objects of the shared texture, of its own texture and of the framebuffer and
    // empties the attachment list. Nothing for a target already released.
    void ReleaseGLObjects() override;

    [[nodiscard]] uint32_t Side() const { return m_side; }
    [[nodiscard]] const SharedPtr<GpuTexture>& Texture() const { return m_texture; }
    [[nodiscard]] const SharedPtr<GpuTexture>& SharedTexture() const { return m_shared; }
    [[nodiscard]] const SharedPtr<FrameBuffer>& Target() const { return m_frameBuffer; }
    [[nodiscard]] const Vector<GpuTexture*>& Attachments() const { return m_attachments; }

    // Whether the console's debug view is on.
    bool enabled = false;

private:
    uint32_t m_side = 0;
    SharedPtr<GpuTexture> m_texture;
    SharedPtr<GpuTexture> m_shared;
    SharedPtr<FrameBuffer> m_frameBuffer;
    Vector<GpuTexture*> m_attachments;
};

} // namespace hvn
