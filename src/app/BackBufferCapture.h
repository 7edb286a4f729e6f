#pragma once

#include <cstdint>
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

} // namespace hvn
