// The renderer's part of the environment cube map: the full-screen quad the blend program draws
// with, and the per-frame blend step that cross-fades two environment cubes into the
// "GlobalEnvironmentMapping" cube, clears it, and picks the cube that draws sample.

#include "renderer/Renderer.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlEnums.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/CubeMapCrossFade.h"
#include "renderer/RendererEnvironmentState.h"
#include "renderer/passes/StockStates.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <bit>

namespace hvn {

namespace {

// Position (x, y, z) and texture coordinate (u, v) of the strip: top left, top right, bottom
// left, bottom right. The blend program turns (u, v) into the direction of the face's texel.
constexpr std::array<float, 20> kBlendQuad {-1, 1, 0, 0, 1, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, -1, 0, 1, 0};
static_assert(sizeof kBlendQuad == 80);

constexpr uint32_t kFloat3 = 2;
constexpr uint32_t kFloat2 = 1;
constexpr uint32_t kUsagePosition = 0;
constexpr uint32_t kUsageTextureCoordinate = 5;
constexpr uint32_t kCubeFaces = 6;
// What the shaders divide the environment's mip bias by.
constexpr float kEnvironmentMipScale = 8192.0f;

constexpr UniformKey kCubemapFace = MakeUniformKey("uCubemapFace");
constexpr UniformKey kLerpValue = MakeUniformKey("uLerpValue");
constexpr UniformKey kTextureCubeA = MakeUniformKey("sTextureCubeA");
constexpr UniformKey kTextureCubeB = MakeUniformKey("sTextureCubeB");

GpuTexture* FirstColour(FrameBuffer* target)
{
    if (target == nullptr)
        return nullptr;
    const FrameBuffer::TextureList& textures = target->GetColourTextures();
    return textures.Size() == 0 ? nullptr : textures[0];
}

// The levels a sampler can reach: the blend cube's full chain (its mips are generated after
// every drawn fade), else what the texture was made with.
float MipLevelCount(const GpuTexture* texture, const GpuTexture* blendCube)
{
    if (texture == nullptr)
        return 0.0f;
    const TextureDesc& desc = texture->Desc();
    if (texture == blendCube) {
        const uint32_t side = std::max(desc.width, desc.height);
        return float(side == 0 ? 1 : std::bit_width(side));
    }
    return float(std::max(desc.mipLevels, 1u));
}

} // namespace

bool Renderer::EnvironmentState::QuietStep(bool restart, const SharedPtr<GpuTexture>& incoming,
                                           const GpuTexture* blendCube, bool transitions) const
{
    if (!fade.initialised && blendCube != nullptr)
        return false;
    if (!restart)
        return !transitions || fade.fadeEndMs == 0;
    if (incoming || fade.toMap || fade.blended || fade.samplerA != fade.fromMap.Get() || fade.samplerB != nullptr)
        return false;
    // With no cube on either side the restart clears the faces to the colour of the last step.
    return fade.fromMap || blendCube == nullptr ||
           (clearedCube == blendCube && clearedCubeName == blendCube->Name() && clearedColour == clearColour);
}

Renderer::EnvironmentState& Renderer::MakeEnvironment()
{
    m_environment = std::make_unique<EnvironmentState>();
    m_environment->layout.Init();
    return *m_environment;
}

CubeMapCrossFade& Renderer::EnvironmentFade()
{
    return Environment().fade;
}

bool Renderer::CreateEnvironmentResources()
{
    EnvironmentState& state = Environment();
    if (state.resources)
        return true;
    std::array<VertexAttributeDesc, 2> attributes;
    attributes[0].Init("aPos", kFloat3, 0, kUsagePosition, 0);
    attributes[1].Init("aTexCoord", kFloat2, 0, kUsageTextureCoordinate, 0);
    state.quadFormat.Assign(attributes.data(), int32_t(attributes.size()));
    if (!RenderDevice::Get() || !state.quad.CreateVertexBuffer(uint32_t(sizeof kBlendQuad), kBlendQuad.data())) {
        state.quadFormat.Clear();
        return false;
    }
    state.layout.Assign(&state.quadFormat, &state.quad);
    state.resources = true;
    // A new device's blend cube holds nothing defined yet.
    state.fade.initialised = false;
    state.fade.blended = false;
    state.clearedCube = nullptr;
    return true;
}

void Renderer::ReleaseEnvironmentResources()
{
    if (!m_environment)
        return;
    EnvironmentState& state = *m_environment;
    state.layout.Reset();
    if (state.quad.Name() != 0)
        state.quad.Release();
    state.quadFormat.Clear();
    state.resources = false;
    state.fade.initialised = false;
    state.fade.blended = false;
    state.clearedCube = nullptr;
}

void Renderer::ClearEnvironmentFaces(EnvironmentState& state, FrameBuffer* target, const GpuTexture* cube)
{
    if (cube == nullptr)
        return;
    const std::array<float, 4>& c = state.clearColour;
    // With no cube to mix every environment update asks for this clear, almost always in the
    // colour the faces already hold: six face clears a frame for nothing.
    const bool holdsColour = state.fade.initialised && state.clearedCube == cube &&
                             state.clearedCubeName == cube->Name() && state.clearedColour == c;
    if (!holdsColour) {
        for (uint32_t face = 0; face < kCubeFaces; ++face) {
            target->SelectCubeFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
            m_context.ClearColour(target, c[0], c[1], c[2], c[3]);
        }
        state.clearedCube = cube;
        state.clearedCubeName = cube->Name();
        state.clearedColour = c;
    }
    state.fade.initialised = true;
}

void Renderer::DrawEnvironmentBlend(EnvironmentState& state, FrameBuffer* target, GpuTexture* cube, float lerp)
{
    if (cube == nullptr || !state.resources)
        return;
    SharedPtr<CachedProgram> cached =
        m_programs.GetOrCreate(uint32_t(ProgramKind::CubemapBlend), nullptr, ShaderEffectSet {}, state.quadFormat, 0, -1);
    if (!cached)
        return;
    ShaderProgram& program = cached->program;
    const ViewportRect viewport {0, 0, int32_t(target->Width()), int32_t(target->Height()), 0.0f, 1.0f};
    for (uint32_t face = 0; face < kCubeFaces; ++face) {
        target->SelectCubeFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        DrawState draw;
        PipelineState& pipeline = draw.MutablePipelineState();
        pipeline.blend = StockStates::OpaqueBlend();
        pipeline.depthStencil = StockStates::DepthOff();
        pipeline.raster = StockStates::FillNoCullNoMultisample();
        pipeline.program = &program;
        TargetState& targetState = draw.MutableTargetState();
        targetState.frameBuffer = target;
        targetState.SetViewports(&viewport, 1);
        draw.SetVertexLayout(&state.layout);
        pipeline.AddTexture(0, state.fade.fromMap.Get(), program.GetUniformLocation(kTextureCubeA), nullptr);
        pipeline.AddTexture(1, state.fade.toMap.Get(), program.GetUniformLocation(kTextureCubeB), nullptr);
        program.SetUniformInt(kCubemapFace, int32_t(face));
        program.SetUniformFloat(kLerpValue, lerp);
        m_context.ApplyDrawState(draw);
        m_context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        draw.Release();
    }
    cube->GenerateMipmaps();
    state.fade.blended = true;
    state.clearedCube = nullptr;
}

void Renderer::BlendEnvironmentCubes(const EnvironmentCubeStep& step, uint64_t nowMs)
{
    BlendEnvironmentCubes(Environment(), step.restart, step.incoming, step.clearColour, nowMs);
}

void Renderer::BlendEnvironmentCubes(EnvironmentState& state, bool restart, const SharedPtr<GpuTexture>& incoming,
                                     const std::array<float, 4>& clearColour, uint64_t nowMs)
{
    CubeMapCrossFade& fade = state.fade;
    auto& effect = m_effects->EffectAs<GlobalEnvironmentMappingEffect>(kEffectGlobalEnvironmentmapping);
    // The blend target is looked up (and kept alive for the frame) once a step.
    FrameBuffer* target = effect.Target().Get();
    GpuTexture* blendCube = FirstColour(target);
    const bool transitions = m_effects->Requested().Has(kEffectTransitions);
    if (state.QuietStep(restart, incoming, blendCube, transitions)) {
        // Nothing to swap, clear, settle or draw: a restart only moves the fade's times on.
        if (restart) {
            fade.fadeStartMs = nowMs;
            fade.fadeEndMs = nowMs + CubeMapCrossFade::kEnvironmentFadeMs;
        }
        state.clearColour = clearColour;
    } else {
        if (restart) {
            fade.Restart(incoming, nowMs);
            if (!fade.fromMap && !fade.toMap)
                ClearEnvironmentFaces(state, target, blendCube);
        }
        state.clearColour = clearColour;
        if (!fade.initialised)
            ClearEnvironmentFaces(state, target, blendCube);

        if (transitions) {
            fade.SettleIfFinished(nowMs);
            // A fade with a cube still loading draws nothing: the cleared cube or cube A stays.
            if (fade.IsRunning() && fade.fromMap && fade.toMap)
                DrawEnvironmentBlend(state, target, blendCube, fade.Progress(nowMs));
        }
    }

    // Draws bind what the effect chooses; its choice follows the fade's: the blend cube while a
    // drawn fade runs (or when there is no outgoing cube), else the outgoing cube.
    const bool showBlend = transitions && fade.IsRunning() && fade.blended;
    effect.fallbackTexture = fade.fromMap.Get();
    effect.updating = showBlend;
    effect.facesToCapture = int32_t(kCubeFaces);
    effect.capturedFaces = showBlend ? 0 : int32_t(kCubeFaces);
    GpuTexture* chosen = fade.Choose(blendCube, effect.overrideTexture, transitions);
    effect.params = {MipLevelCount(chosen, blendCube), kEnvironmentMipScale, 0.0f, 0.0f};
}

void Renderer::StepEnvironmentCube(int32_t environmentTextureId, int32_t defaultId, const CubeFetch& fetch,
                                   const std::array<float, 4>& clearColour, uint64_t nowMs)
{
    EnvironmentState& state = Environment();
    const int32_t wanted = environmentTextureId != -1 ? environmentTextureId : defaultId;
    if (defaultId != -1 && !state.defaultCube && fetch)
        state.defaultCube = fetch(defaultId);
    const bool restart = !state.currentCube || state.currentCubeId != wanted;
    if (restart) {
        state.currentCube.Reset();
        state.currentCubeId = wanted;
        if (wanted != -1 && fetch)
            state.currentCube = fetch(wanted);
    }
    BlendEnvironmentCubes(state, restart, state.currentCube, clearColour, nowMs);
}

} // namespace hvn
