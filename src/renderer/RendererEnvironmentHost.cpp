/*
 * Carries an environment record over to the renderer: its look goes into the top post-processing
 * settings, its sky is parked in public fields, and its cube id goes to the renderer's cube step.
 * The caller passes in the current time, and a transition is only recorded here, as targets with a
 * duration or as start and end stamps. Changing the look needs a post-processing stage with at
 * least one settings entry, while the cube step runs without one.
 */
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
    // `textureOption` is read at each fetch, so a later change to the field applies to the next
    // lookup. Without a manager the function stays empty, which StepEnvironmentCube tests before
    // it calls.
    if (m_textures != nullptr)
        m_fetchCube = [this](int32_t id) { return m_textures->GetCubeTexture(id, textureOption); };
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
    // The edits below go to a copy, and the stage sees none of them until ReplaceTop puts the
    // whole copy back.
    PostProcessSettings current = stage->Settings().Top();
    static_assert(std::tuple_size_v<decltype(current.toneParameters)> == std::extent_v<decltype(record.rendererValues)>);
    for (size_t i = 0; i < current.toneParameters.size(); ++i)
        current.toneParameters[i].SetTarget(record.rendererValues[i].target, durationMs, nowMs);
    current.rendererSwitch = record.rendererSwitch != 0 ? 1 : 0;
    current.rendererMode = record.rendererMode;
    // The flag says whether the world's view is drawn with this look as it is (tone mapping and
    // the output conversion on) or with the chain's output side switched off.
    current.rendererFlag = record.rendererFlag ? 1 : 0;
    const float further[3] {record.rendererTriple[0], record.rendererTriple[1],
                            EnvironmentTripleThird(record.rendererTriple[1], record.rendererTriple[2])};
    for (size_t i = 0; i < current.furtherValues.size(); ++i)
        current.furtherValues[i].SetTarget(further[i], durationMs, nowMs);

    ColourRemapLayerSet layers;
    layers.ids = record.textureLayerIds;
    layers.weights = record.textureLayerWeights;
    ColourRemapLayers& remap = current.remapLayers;
    if (durationMs == 0) {
        remap.current = layers;
        remap.target = layers;
    } else if (!(layers == remap.current)) {
        remap.from = remap.current;
        remap.target = layers;
        // With nowMs 1000 and durationMs 500 the transition is stamped 1000 to 1500.
        // `remap.current` is not touched on this path.
        remap.startMs = nowMs;
        remap.endMs = nowMs + durationMs;
        remap.fromIsDefault = remap.from.IsDefault();
        remap.targetIsDefault = remap.target.IsDefault();
    }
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
    m_renderer.StepEnvironmentCube(current.environmentTextureId, defaultCubeId, m_fetchCube, clearColour, nowMs);
}

} // namespace hvn
