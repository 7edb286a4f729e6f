/*
 * Copies one texture into a render target by drawing a four-vertex strip with a built-in program.
 * ChoosePath looks at the kinds and formats of both textures and names a path; Draw turns that
 * path into a program, a quad buffer, a sampler uniform and a depth state, all set on a local copy
 * of the caller's draw state. Create has to succeed first, since Draw answers None while the quad
 * buffers are missing. The buffers are kept from draw to draw, while their vertex layout is
 * assigned again each time.
 */
#include "gl/TextureCopier.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBufferPair.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "gl/UniformKey.h"

#include <GL/glew.h>

#include <array>

namespace hvn {

namespace {

// The matrix equals its transpose, so it reads the same in row-major and column-major order.
constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Indexes of the built-in primitive programs.
constexpr int32_t kUvProgram = 2;            // PRIM_SHADER_UV
constexpr int32_t kUvColourMultisample = 7;  // PRIM_SHADER_UV_COLOUR_MULTISAMPLE
constexpr int32_t kUvDepthProgram = 10;      // PRIM_SHADER_UV_DEPTH
constexpr int32_t kImageCubeProgram = 11;    // PRIM_SHADER_IMAGECUBE

constexpr int32_t kCubeFaces = 6;

// Indexes of the predefined depth states.
constexpr int32_t kDepthLess = 0;
constexpr int32_t kDepthOff = 6;

bool DeviceSamplesMultisampleTextures()
{
    RenderDevice* device = RenderDevice::Get();
    return device != nullptr && device->Caps().multisampleTextures;
}

}

TextureCopier::TextureCopier() = default;
TextureCopier::~TextureCopier() = default;

// Can be called again: a positionUv buffer that already has a GL name ends the call with true, and
// one left without a name gets another CreateBuffers call.
bool TextureCopier::Create()
{
    if (RenderDevice::Get() == nullptr)
        return false;
    if (!m_quad)
        m_quad = std::make_unique<GpuBufferPair>();
    return m_quad->positionUv.Name() != 0 || m_quad->CreateBuffers();
}

bool TextureCopier::IsDepthFormat(uint32_t format)
{
    return format == TextureFormatId::kDepth32F || format == TextureFormatId::kDepth32
        || format == TextureFormatId::kDepth24Stencil8 || format == TextureFormatId::kDepth24
        || format == TextureFormatId::kDepth16;
}

// A null destination, or one without colour textures, skips both the target-kind switch and the
// depth test, so a depth source then takes a colour path. With a 2D colour destination, depth is
// tested before multisampling, so a multisampled depth source answers Depth.
TextureCopier::Path TextureCopier::ChoosePath(FrameBuffer* destination, const GpuTexture& source, bool multisampleTextures)
{
    GpuTexture* destinationColour = nullptr;
    if (destination != nullptr && !destination->GetColourTextures().IsEmpty())
        destinationColour = destination->GetColourTextures()[0];
    if (destinationColour != nullptr) {
        switch (destinationColour->Target()) {
        // The cube program samples a cube map: any other source would read whatever cube the
        // unit last held.
        case GL_TEXTURE_CUBE_MAP: return source.Target() == GL_TEXTURE_CUBE_MAP ? Path::Cube : Path::None;
        case GL_TEXTURE_2D:
        case GL_TEXTURE_2D_MULTISAMPLE: break;
        default: return Path::None;
        }
        if (IsDepthFormat(source.Desc().format))
            return Path::Depth;
    }
    if (source.Target() == GL_TEXTURE_2D_MULTISAMPLE && multisampleTextures)
        return Path::ColourMultisample;
    return Path::Colour;
}

TextureCopier::Path TextureCopier::Draw(RenderContext& context, const DrawState& base, FrameBuffer* destination,
                                        GpuTexture& source, SamplerState* sampler, const ViewportRect* viewport)
{
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    PredefinedStates* library = PredefinedStates::Instance();
    if (programs == nullptr || library == nullptr || !m_quad || m_quad->positionUv.Name() == 0)
        return Path::None;
    const Path path = ChoosePath(destination, source, DeviceSamplesMultisampleTextures());
    if (path == Path::None)
        return Path::None;

    // Everything below edits this copy, and both exits after CopyFrom call Release on it.
    DrawState state;
    state.CopyFrom(base);
    TargetState& target = state.MutableTargetState();
    // The rectangle comes from the first of these that exists: the caller's viewport, the first
    // colour texture, the destination's own size, the context's size. A 512 x 256 colour texture
    // gives {0, 0, 512, 256} with depth range 0 to 1.
    ViewportRect rect {0, 0, context.Width(), context.Height(), 0.0f, 1.0f};
    if (viewport != nullptr) {
        rect = *viewport;
    } else if (destination != nullptr && !destination->GetColourTextures().IsEmpty()) {
        const TextureDesc& desc = destination->GetColourTextures()[0]->Desc();
        rect = ViewportRect {0, 0, int32_t(desc.width), int32_t(desc.height), 0.0f, 1.0f};
    } else if (destination != nullptr) {
        rect = ViewportRect {0, 0, int32_t(destination->Width()), int32_t(destination->Height()), 0.0f, 1.0f};
    }
    target.SetViewports(&rect, 1);
    target.SetFrameBuffer(context, destination);

    PipelineState& pipeline = state.MutablePipelineState();
    // These defaults serve Path::Colour; the switch replaces only what another path needs.
    int32_t programIndex = kUvProgram;
    GpuBuffer* buffer = &m_quad->positionUv;
    const char* samplerName = "sTexture";
    switch (path) {
    case Path::Cube:
        programIndex = kImageCubeProgram;
        samplerName = "sTextureCube";
        // The cube program reads a vertex colour: the white quad gives the texels unchanged.
        buffer = &m_quad->positionUvColour;
        break;
    case Path::Depth: {
        programIndex = kUvDepthProgram;
        pipeline.depthStencil = &library->depthStencilStates[kDepthLess].state;
        // The depth is cleared to the far plane first, so that every texel's depth passes LESS.
        const GpuTexture* destinationColour = destination->GetColourTextures()[0];
        // The first colour texture is certain here, as ChoosePath requires it for Depth; the depth
        // texture may be null and is tested below.
        const GpuTexture* destinationDepth = destination->GetDepthTexture();
        // A packed depth-stencil format in either attachment brings a stencil part, which is then
        // cleared together with the depth.
        const bool stencil = destinationColour->Desc().format == TextureFormatId::kDepth24Stencil8
            || (destinationDepth != nullptr && destinationDepth->Desc().format == TextureFormatId::kDepth24Stencil8);
        target.clearFlags = stencil ? (kClearDepth | kClearStencil) : kClearDepth;
        target.clearDepth = 1.0f;
        target.clearStencil = 0;
        break;
    }
    case Path::ColourMultisample:
        programIndex = kUvColourMultisample;
        buffer = &m_quad->positionUvColour;
        pipeline.depthStencil = &library->depthStencilStates[kDepthOff].state;
        break;
    default:
        pipeline.depthStencil = &library->depthStencilStates[kDepthOff].state;
        break;
    }

    ShaderProgram& program = programs->Program(programIndex);
    if (program.Name() == 0) {
        state.Release();
        return Path::None;
    }
    pipeline.program = &program;
    program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kIdentity.data(), true);
    program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kIdentity.data(), true);
    pipeline.AddTexture(0, &source, program.GetUniformLocation(MakeUniformKey(samplerName)), sampler);
    // Attribute locations belong to a program, so the layout is matched to the program and buffer
    // chosen above.
    m_quad->layout.Assign(&program.Attributes(), buffer);
    state.SetVertexLayout(&m_quad->layout);
    if (path == Path::Cube) {
        // One face of the program's unfolding covers the whole quad, and its flips turn a face's
        // texel into the direction GL gives that texel: drawing face i into face i copies the
        // cube. Without a face chosen the program samples no direction at all, so every face is
        // drawn in turn; the destination is left on +X, the face it is made with.
        const UniformKey faceKey = MakeUniformKey("uCubemapFace");
        for (int32_t face = 0; face < kCubeFaces; ++face) {
            // GL numbers the six face targets consecutively, so face 3 gives
            // GL_TEXTURE_CUBE_MAP_NEGATIVE_Y.
            destination->SelectCubeFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X + uint32_t(face));
            program.SetUniformInt(faceKey, face);
            // The attachment and the face uniform have changed since the last pass, so the state
            // is applied again before each draw.
            context.ApplyDrawState(state);
            context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        destination->SelectCubeFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X);
    } else {
        context.ApplyDrawState(state);
        context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    state.Release();
    return path;
}

}
