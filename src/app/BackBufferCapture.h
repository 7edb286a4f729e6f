#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace hvn {

class RenderContext;
struct CameraMatrices;

// Writes the back buffer of the context's default framebuffer as an RGBA PNG, rows top to
// bottom. Runs where the context issues GL: at once on a direct context, on its render thread
// otherwise (hand it to RenderContext::Submit). A failed write is reported; nothing else fails.
void WriteBackBufferPng(RenderContext& context, const std::string& path);
// The same for the scene target, the frame buffer object of the given size that the main view
// draws into: its linear colour clamped to 0..1 and sRGB-encoded into 8-bit channels, without the
// tone curve, alpha opaque. The window's buffer is bound again afterwards. Nothing for name 0.
void WriteSceneTargetPng(RenderContext& context, uint32_t frameBufferName, int32_t width, int32_t height,
                         const std::string& path);

// Writes the camera a captured world frame was drawn with as JSON: {"width", "height", "view",
// "projection", "viewProjection"}, each matrix its 16 floats in memory order (column-major, a
// point's clip coordinate i is sum over j of p[j] m[4 j + i] plus m[12 + i]). A test projects
// the world's content with it to find where that content must show in the frame. A failed write
// is reported.
void WriteCaptureCamera(const std::string& path, const CameraMatrices& camera, int32_t width, int32_t height);

// One test capture of the back buffer, recorded into the frame being drawn and written where the
// context issues GL. A render thread runs a frame after the main thread has recorded it, so what
// follows a capture (the test's close, which lets go of textures and programs the frame still
// draws with) waits for Written(). Record and the queries are main thread only.
class BackBufferCaptureRequest {
public:
    void Record(RenderContext& context, const std::string& path);
    [[nodiscard]] bool Recorded() const { return m_written != nullptr; }
    // True once the recorded frame has run up to the capture and the PNG is written.
    [[nodiscard]] bool Written() const { return m_written && m_written->load(std::memory_order_acquire); }

private:
    // Shared with the recorded command, which may run after this request is gone.
    std::shared_ptr<std::atomic<bool>> m_written;
};

} // namespace hvn
