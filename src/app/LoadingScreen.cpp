#include "app/LoadingScreen.h"

#include "app/LoadingScreenMode.h"
#include "core/FrameClock.h"
#include "core/ReportHook.h"
#include "gl/DrawState.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuBufferPair.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"

#include <GL/glew.h>

#include <array>

namespace hvn {

namespace {

constexpr int32_t kOpaqueBlend = 0;
constexpr int32_t kAlphaBlend = 2;
// No depth test and no depth writes.
constexpr int32_t kNoDepth = 6;
constexpr int32_t kColourProgram = 0;
// Two triangles over the whole of clip space.
constexpr int32_t kFadeVertices = 6;
constexpr float kFadePerMs = 0.002f;

RenderContext* MainContext()
{
    RenderDevice* device = RenderDevice::Get();
    return device ? device->MainContext() : nullptr;
}

} // namespace

LoadingScreen::LoadingScreen(std::function<int32_t()> language)
    : m_language(std::move(language))
{
    RenderContext* context = MainContext();
    if (!context)
        return;
    m_quad = std::make_unique<GpuBufferPair>();
    if (!m_quad->CreateBuffers())
        Report(nullptr, __FILE__, __LINE__, "kiln: the start-up screen's quad buffers could not be made");
    // Start-up work runs between frames: waiting for the display's refresh would only slow it.
    context->SetSwapInterval(0);
    m_fadeBuffer = std::make_unique<GpuBuffer>();
    if (!m_fadeBuffer->CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
                                      uint32_t(sizeof(StartupVertex) * kFadeVertices), GpuBuffer::kDynamic, nullptr))
        Report(nullptr, __FILE__, __LINE__, "kiln: the start-up screen's fade buffer could not be made");
}

LoadingScreen::~LoadingScreen()
{
    if (m_active)
        Disable();
    m_quad.reset();
    if (m_fadeBuffer)
        m_fadeBuffer->Release();
    m_mode.reset();
}

void LoadingScreen::SetMode(int32_t kind, int32_t parameter)
{
    m_hasScreen = true;
    m_kind = kind;
    m_parameter = parameter;
    if (m_mode && m_mode->Kind() == kind && m_mode->Parameter() == parameter)
        return;
    if (m_mode)
        m_mode->Release();
    // Kind 5 is kind 4 with the language picture; other kinds keep the mode object there is.
    if (kind == 4 || kind == 5)
        m_mode = std::make_unique<StartupScreenMode>(parameter, kind == 5 ? 1 : 0);
    if (!m_mode)
        return;
    if (RenderContext* context = m_quad ? MainContext() : nullptr) {
        int32_t language = m_language ? m_language() : 0;
        if (!m_mode->Load(language, context->Width(), context->Height()))
            Report(nullptr, __FILE__, __LINE__,
                   "kiln: a start-up screen picture or buffer could not be made; the screen goes without it");
    }
    m_active = true;
}

void LoadingScreen::Disable()
{
    m_mode.reset();
    if (m_fadeBuffer)
        m_fadeBuffer->Release();
    if (RenderContext* context = MainContext())
        context->EnableVsync();
    m_active = false;
}

void LoadingScreen::DrawFrame()
{
    FrameClock::Global().Tick();
    DrawFrameAt(FrameClock::Global().LastTick());
}

void LoadingScreen::DrawFrameAt(uint64_t nowNs)
{
    FrameClock& clock = FrameClock::Global();
    if (clock.LastTick() != nowNs)
        clock.TickAt(nowNs);
    const int64_t now = int64_t(clock.NowMilliseconds());
    if (m_mode)
        m_mode->SetProgress(progress, now);

    RenderContext* context = MainContext();
    PredefinedStates* library = PredefinedStates::Instance();
    if (!context || !m_quad || !library)
        return;
    if (!context->BeginFrame())
        return;

    DrawState base;
    PipelineState& pipeline = base.MutablePipelineState();
    pipeline.blend = &library->blendStates[kOpaqueBlend].state;
    pipeline.depthStencil = &library->depthStencilStates[kNoDepth].state;
    TargetState& target = base.MutableTargetState();
    target.SetFrameBuffer(*context, nullptr);
    ViewportRect viewport {0, 0, context->Width(), context->Height(), 0.0f, 1.0f};
    target.SetViewports(&viewport, 1);
    const std::array<float, 4> black {0.0f, 0.0f, 0.0f, 0.0f};
    target.SetClearColours(&black, 1);
    target.clearFlags = kClearColour;
    context->ApplyDrawState(base);
    ++m_drawCount;

    if (!m_fadeStarted) {
        // The first frame shows the clear alone; the fade counts from here.
        m_fadeStarted = true;
        m_fadeStartMs = now;
    } else {
        if (m_mode)
            m_mode->Draw(*context, base, *m_quad, now);
        float elapsed = float(now - m_fadeStartMs) * kFadePerMs;
        if (elapsed < 1.0f)
            DrawFadeVeil(1.0f - elapsed);
    }
    context->EndFrame({});
    context->Present();
}

void LoadingScreen::DrawFadeVeil(float opacity)
{
    RenderContext* context = MainContext();
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    PredefinedStates* library = PredefinedStates::Instance();
    if (!context || !programs || !library || !m_fadeBuffer || m_fadeBuffer->Name() == 0)
        return;
    const float xs[kFadeVertices] = {-1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f};
    const float ys[kFadeVertices] = {-1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
    std::array<StartupVertex, kFadeVertices> veil {};
    for (int32_t i = 0; i < kFadeVertices; ++i)
        veil[size_t(i)] = StartupVertex {xs[i], ys[i], 0.0f, 0.0f, 0.0f, 0.0f, opacity};
    m_fadeBuffer->ReplaceContents(GL_ARRAY_BUFFER, m_fadeBuffer->Size(), veil.data());

    ShaderProgram& colour = programs->Program(kColourProgram);
    const std::array<float, 16> identity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    colour.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), identity.data(), true);
    colour.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), identity.data(), true);
    VertexLayout layout;
    layout.Init();
    layout.Assign(&colour.Attributes(), m_fadeBuffer.get());
    DrawState veilState;
    veilState.SetVertexLayout(&layout);
    PipelineState& pipeline = veilState.MutablePipelineState();
    pipeline.program = &colour;
    pipeline.blend = &library->blendStates[opacity != 1.0f ? kAlphaBlend : kOpaqueBlend].state;
    pipeline.depthStencil = &library->depthStencilStates[kNoDepth].state;
    TargetState& target = veilState.MutableTargetState();
    target.SetFrameBuffer(*context, nullptr);
    ViewportRect viewport {0, 0, context->Width(), context->Height(), 0.0f, 1.0f};
    target.SetViewports(&viewport, 1);
    context->ApplyDrawState(veilState);
    context->DrawArrays(GL_TRIANGLES, 0, kFadeVertices);
}

} // namespace hvn
