#pragma once

#include "core/SharedPtr.h"
#include "gl/GpuResource.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class FrameBuffer;
class GpuTexture;
class Renderer;
class TextureCube;

// The square off-screen target of the 360-degree scene capture: the renderer's shared capture
// texture becomes its colour cube map, its own texture the depth target, both `SideLength()`
// texels wide, attached to one frame buffer. It stays without GL storage until the capture is
// switched on, and follows the main context's size across resizes and device resets while on.
//
// The scene manager owns it through a shared reference. Main thread only; the GL work runs on
// the main context's render thread.
class HalfSizeSceneTarget final : public GpuResource {
public:
    // The side length before the first size is taken from the window.
    static constexpr int32_t kInitialSide = 1024;

    // What switching the capture with ToggleCapture ended in.
    enum class Toggle : uint8_t {
        SwitchedOff,
        SwitchedOn,
        // The targets could not be made: the capture was switched off again.
        Failed,
    };

    // Registers with the render device when one exists.
    explicit HalfSizeSceneTarget(SharedPtr<TextureCube> colour);
    ~HalfSizeSceneTarget() override;
    HalfSizeSceneTarget(const HalfSizeSceneTarget&) = delete;
    HalfSizeSceneTarget& operator=(const HalfSizeSceneTarget&) = delete;

    // Half the larger of the two sizes (integer division).
    [[nodiscard]] static int32_t SideFor(int32_t width, int32_t height);

    // Releases both textures' GL storage, the frame buffer's GL objects and the texture list.
    void ReleaseGLObjects() override;
    // Phase 0 releases as ReleaseGLObjects; phase 1 takes the side from the main context and,
    // while enabled, makes the targets again. Other phases do nothing.
    void OnDeviceReset(int32_t phase) override;
    void OnWindowResize(int32_t, int32_t) override { (void)Rebuild(); }
    // Releases, takes the side from the main context and, while enabled, makes the targets
    // again. Answers the side length.
    int32_t Rebuild();
    // (Re)creates the colour cube map (format 6) and the depth texture (format 12) at the side
    // length and attaches them; false, with nothing attached, when any step failed.
    [[nodiscard]] bool CreateTargets();

    // The console's capture switch: inverts the enabled flag; switching on writes the renderer's
    // capture flag, clears the shared pass switch (remembering it), turns the renderer's
    // camera-toggle effects on, sizes the side from the main context and makes the targets;
    // switching off undoes each of these and releases the GL objects. A failure to make the
    // targets switches the capture off again, so it is never left on without them.
    [[nodiscard]] Toggle ToggleCapture(Renderer& renderer);

    [[nodiscard]] bool IsEnabled() const { return m_enabled; }
    [[nodiscard]] int32_t SideLength() const { return m_side; }
    void SetSideLength(int32_t side) { m_side = side; }
    [[nodiscard]] const SharedPtr<TextureCube>& ColourCubeMap() const { return m_colour; }
    [[nodiscard]] GpuTexture& DepthTexture() const { return *m_depth; }
    // Empty until the targets were made.
    [[nodiscard]] const SharedPtr<FrameBuffer>& Frame() const { return m_frame; }
    [[nodiscard]] const std::vector<GpuTexture*>& Textures() const { return m_textures; }

private:
    void SideFromMainContext();
    void SwitchOff(Renderer& renderer);

    SharedPtr<TextureCube> m_colour;
    std::unique_ptr<GpuTexture> m_depth;
    SharedPtr<FrameBuffer> m_frame;
    std::vector<GpuTexture*> m_textures;
    bool m_enabled { false };
    int32_t m_side { kInitialSide };
    // The shared pass switch as the capture found it.
    bool m_savedPassSwitch { false };
};

} // namespace hvn
