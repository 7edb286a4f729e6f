#include "shaders/BlockEffects.h"

#include "gl/DrawStateRecords.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"

namespace hvn {

namespace {

constexpr UniformBlockKey kSunlightBlock = MakeUniformBlockKey("Sunlight");
constexpr UniformBlockKey kPointLightShadowPassBlock = MakeUniformBlockKey("PointLightShadowPass");
constexpr UniformBlockKey kSimpleScatteringBlock = MakeUniformBlockKey("SimpleScattering");
constexpr UniformBlockKey kDistanceFogBlock = MakeUniformBlockKey("DistanceFog");
constexpr UniformBlockKey kViewTransformsBlock = MakeUniformBlockKey("ViewTransforms");
constexpr UniformBlockKey kClipPlaneBlock = MakeUniformBlockKey("ClipPlane");
constexpr UniformBlockKey kViewportLookupScaleBlock = MakeUniformBlockKey("ViewportLookupScale");

constexpr UniformKey kInvSunDirection = MakeUniformKey("uInvSunDirection");
constexpr UniformKey kAmbientColour = MakeUniformKey("uAmbientColour");
constexpr UniformKey kSunColour = MakeUniformKey("uSunColour");
constexpr UniformKey kOutscatteringAmount = MakeUniformKey("uOutscatteringAmount");
constexpr UniformKey kInscatteringAmount = MakeUniformKey("uInscatteringAmount");
constexpr UniformKey kScatteringTintColour = MakeUniformKey("uScatteringTintColour");
constexpr UniformKey kScatteringParameters = MakeUniformKey("uScatteringParameters");
constexpr UniformKey kFogColour = MakeUniformKey("uFogColour");
constexpr UniformKey kFogParams = MakeUniformKey("uFogParams");
constexpr UniformKey kCameraPosition = MakeUniformKey("uCameraPosition");
constexpr UniformKey kViewMatrix = MakeUniformKey("uViewMatrix");
constexpr UniformKey kProjectionMatrix = MakeUniformKey("uProjectionMatrix");
constexpr UniformKey kViewProjMatrix = MakeUniformKey("uViewProjMatrix");
constexpr UniformKey kZBufferParams = MakeUniformKey("uZBufferParams");
constexpr UniformKey kClipPlane = MakeUniformKey("uClipPlane");
constexpr UniformKey kViewportLookupScale = MakeUniformKey("uViewportLookupScale");

constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

SimpleScatteringBlockData InitialScattering()
{
    SimpleScatteringBlockData data;
    data.outscatteringAmount = {0.3f, 0.3f, 0.3f};
    data.inscatteringAmount = {0.3f, 0.3f, 0.5f};
    data.scatteringTintColour = {0.6f, 0.6f, 0.6f};
    data.scatteringParameters = {0.00001f, 17500.0f, 8.0f, 1.5f};
    return data;
}

}

void ViewTransformsBlockData::SetIdentity()
{
    cameraPosition = {};
    viewMatrix = kIdentity;
    projectionMatrix = kIdentity;
    viewProjMatrix = kIdentity;
    zBufferParams = {};
}

SunlightEffect::SunlightEffect(ShaderEffectHost* host) : BlockEffect(host, kSunlightBlock, kBinding) {}

bool SunlightEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec3(kInvSunDirection, m_data.invSunDirection.data());
    draw.program.SetUniformVec3(kAmbientColour, m_data.ambientColour.data());
    draw.program.SetUniformVec3(kSunColour, m_data.sunColour.data());
    return true;
}

PointLightShadowPassEffect::PointLightShadowPassEffect(ShaderEffectHost* host)
    : BlockEffect(host, kPointLightShadowPassBlock, kBinding)
{
}

bool PointLightShadowPassEffect::Apply(EffectDraw& draw)
{
    if (!UsesUniformBuffers())
        return false;
    m_block.AppendPixel(draw.pipeline);
    return true;
}

LightScatteringEffect::LightScatteringEffect(ShaderEffectHost* host)
    : BlockEffect(host, kSimpleScatteringBlock, kBinding)
{
    m_data = InitialScattering();
    m_environmentCopy = m_data;
}

bool LightScatteringEffect::Init()
{
    // A fresh start blends from nothing: the environment's first values apply in full.
    m_transitionWeight = 0.0f;
    return BlockEffect::Init();
}

bool LightScatteringEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec3(kOutscatteringAmount, m_data.outscatteringAmount.data());
    draw.program.SetUniformVec3(kInscatteringAmount, m_data.inscatteringAmount.data());
    draw.program.SetUniformVec3(kScatteringTintColour, m_data.scatteringTintColour.data());
    draw.program.SetUniformVec4(kScatteringParameters, m_data.scatteringParameters.data());
    return true;
}

DistanceFogEffect::DistanceFogEffect(ShaderEffectHost* host) : BlockEffect(host, kDistanceFogBlock, kBinding) {}

bool DistanceFogEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec4(kFogColour, m_data.fogColour.data());
    draw.program.SetUniformVec4(kFogParams, m_data.fogParams.data());
    return true;
}

ViewTransformsEffect::ViewTransformsEffect(ShaderEffectHost* host)
    : BlockEffect(host, kViewTransformsBlock, kBinding)
{
    m_data.SetIdentity();
}

bool ViewTransformsEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        m_block.AppendVertex(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec3(kCameraPosition, m_data.cameraPosition.data());
    draw.program.SetUniformMat4ByName(kViewMatrix, m_data.viewMatrix.data(), true);
    draw.program.SetUniformMat4ByName(kProjectionMatrix, m_data.projectionMatrix.data(), true);
    draw.program.SetUniformMat4ByName(kViewProjMatrix, m_data.viewProjMatrix.data(), true);
    draw.program.SetUniformVec4(kZBufferParams, m_data.zBufferParams.data());
    return true;
}

ClipPlaneEffect::ClipPlaneEffect(ShaderEffectHost* host) : BlockEffect(host, kClipPlaneBlock, kBinding) {}

bool ClipPlaneEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec4(kClipPlane, m_data.clipPlane.data());
    return true;
}

ViewportLookupScaleEffect::ViewportLookupScaleEffect(ShaderEffectHost* host)
    : BlockEffect(host, kViewportLookupScaleBlock, kBinding)
{
}

bool ViewportLookupScaleEffect::Init()
{
    if (!Restore())
        return false;
    const ViewportLookupScaleBlockData zeros {};
    m_block.UpdateIfChanged(&zeros);
    return true;
}

bool ViewportLookupScaleEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformFloat4(kViewportLookupScale, 1.0f / m_width, 1.0f / m_height, m_width, m_height);
    return true;
}

void ViewportLookupScaleEffect::SetViewport(float width, float height)
{
    m_width = width;
    m_height = height;
    ViewportLookupScaleBlockData data;
    data.viewportLookupScale = {1.0f / width, 1.0f / height, width, height};
    WriteBlock(data);
}

}
