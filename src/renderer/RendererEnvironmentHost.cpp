#include "renderer/RendererEnvironmentHost.h"

#include "renderer/Renderer.h"
#include "scene/EnvironmentRecord.h"
#include "textures/TextureManager.h"

namespace hvn {

RendererEnvironmentHost::RendererEnvironmentHost(Renderer& renderer, TextureManager* textures, Clock clock)
    : m_renderer(renderer)
    , m_textures(textures)
    , m_clock(std::move(clock))
{
}

ShaderEffectRegistry* RendererEnvironmentHost::Effects()
{
    return &m_renderer.Effects();
}

void RendererEnvironmentHost::SetPendingSky(int32_t skyBoxId, uint64_t durationMs, uint64_t nowMs)
{
    pendingSkyId = skyBoxId;
    pendingSkyDurationMs = durationMs;
    pendingSkySinceMs = nowMs;
}

void RendererEnvironmentHost::BlendEnvironmentCube(const EnvironmentRecord& current,
                                                   const std::array<float, 4>& clearColour, uint64_t nowMs)
{
    Renderer::CubeFetch fetch;
    if (m_textures != nullptr)
        fetch = [this](int32_t id) { return m_textures->GetCubeTexture(id, textureOption); };
    m_renderer.StepEnvironmentCube(current.environmentTextureId, defaultCubeId, fetch, clearColour, nowMs);
}

} // namespace hvn
