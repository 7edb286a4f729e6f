#pragma once

#include "gl/DrawStateRecords.h"

#include <cstdint>
#include <memory>

namespace hvn {

struct DrawState;
class FrameBuffer;
class GpuBufferPair;
class GpuTexture;
class RenderContext;
class ShaderProgram;
struct SamplerState;

// Draws a texture into a target with a full-screen quad: the common copy of a colour texture, a
// multisampled colour texture, a depth texture or a cube map. It picks one of the built-in
// primitive programs by the kinds and formats of the two textures. Owns its two quad buffers
// (position + uv, and the same with a white colour) and re-binds one vertex layout to the chosen
// program on every draw. Main (recording) thread or the render thread, with the device's
// primitive programs built.
class TextureCopier {
public:
    // Which program a draw uses.
    enum class Path : uint8_t { None, Colour, ColourMultisample, Depth, Cube };

    TextureCopier();
    ~TextureCopier();
    TextureCopier(const TextureCopier&) = delete;
    TextureCopier& operator=(const TextureCopier&) = delete;

    // Makes the quad buffers; false when the device is missing or they could not be made.
    [[nodiscard]] bool Create();

    // Draws `source` with `sampler` (null: the texture's own) into `destination` (null: the
    // context's default target). With a viewport it covers that rectangle, else the whole
    // destination colour texture (or the context's size). `base` gives the blend and raster
    // states and is not changed. A cube-map destination takes a cube-map source face by face
    // and is left with its +X face attached. Answers the path drawn (None: nothing was drawn).
    Path Draw(RenderContext& context, const DrawState& base, FrameBuffer* destination, GpuTexture& source,
              SamplerState* sampler, const ViewportRect* viewport);

    // The path the textures choose, without drawing: a cube-map destination the cube path (None
    // unless the source is a cube map too), a
    // depth source into a destination with a colour texture the depth path, a multisampled source
    // (when the device samples such textures) the multisample colour path, else the colour path;
    // a destination of any other texture kind None.
    [[nodiscard]] static Path ChoosePath(FrameBuffer* destination, const GpuTexture& source, bool multisampleTextures);

    // Texture format ids 10, 12, 14, 15 and 22.
    [[nodiscard]] static bool IsDepthFormat(uint32_t format);

private:
    std::unique_ptr<GpuBufferPair> m_quad;
};

}
