#include "renderer/RendererEnvironmentHost.h"

#include "renderer/Renderer.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "scene/EnvironmentRecord.h"
#include "textures/TextureManager.h"

#include <tuple>
#include <type_traits>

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

void RendererEnvironmentHost::ApplyPostProcessing(const EnvironmentRecord& record, uint64_t durationMs,
                                                  uint64_t nowMs)
{
    PostProcessStage* stage = m_renderer.PostProcessing();
    if (stage == nullptr || stage->Settings().Size() == 0)
        return;
    PostProcessSettings current = stage->Settings().Top();
    static_assert(std::tuple_size_v<decltype(current.toneParameters)> == std::extent_v<decltype(record.rendererValues)>);
    for (size_t i = 0; i < current.toneParameters.size(); ++i)
        current.toneParameters[i].SetTarget(record.rendererValues[i].target, durationMs, nowMs);
    stage->Settings().ReplaceTop(current);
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
