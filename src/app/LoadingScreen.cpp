/*
 * Draws the window's picture and one line of text while the client starts, and separately keeps
 * the values and sprites of a look set by script. The setters store state or prepare a mode
 * object; DrawFrameAt turns that state into a frame, in the order clear, mode picture, fading
 * veil, message. The constructor makes GL objects only when there is a main context, and the
 * drawing code returns early without them. The look shares nothing with the presenter: Set empties
 * its sprites and LoadGraphics has to be called afterwards to fetch the new ones.
 */
#include "app/LoadingScreen.h"

#include "app/LoadingScreenMode.h"
#include "app/StartupMessage.h"
#include "core/FrameClock.h"
#include "core/ReportHook.h"
#include "gl/DrawState.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuBufferPair.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TexturedQuad.h"
#include "textures/sprites/SpriteCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace hvn {

namespace {

constexpr int32_t kOpaqueBlend = 0;
constexpr int32_t kAlphaBlend = 2;
// No depth test and no depth writes.
constexpr int32_t kNoDepth = 6;
constexpr int32_t kColourProgram = 0;
// Two triangles over the whole of clip space.
constexpr int32_t kFadeVertices = 6;
// The share of the fade that passes in one millisecond: after 125 ms a quarter is gone and the
// veil stands at 0.75.
constexpr float kFadePerMs = 0.002f;
// The message line: its text height against a 1080-pixel window, its centre from the bottom
// (below the progress bar), and the share of the width it may take.
constexpr float kMessagePixelsAt1080 = 22.0f;
constexpr float kMessageCentre = 0.2f;
constexpr float kMessageWidthShare = 0.9f;
constexpr uint32_t kMessageFormatFlags = 0x20;

} // namespace

// Without a main context m_quad stays null, and that is what the other methods test before they
// draw or load. A buffer that cannot be made is reported, but the presenter carries on.
LoadingScreen::LoadingScreen(std::function<int32_t()> language)
    : m_language(std::move(language))
{
    RenderContext* context = RenderDevice::CurrentMainContext();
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

// The sprites belong to the old ids, so they are let go here and stay empty until LoadGraphics
// runs.
void LoadingScreenLook::Set(const std::array<int32_t, kValues>& values)
{
    m_values = values;
    for (SharedPtr<SharedSprite>& graphic : m_graphics)
        graphic = SharedPtr<SharedSprite>();
    m_custom = true;
}

// Reads the ids at values 6, 7 and 8; a negative id means no graphic. Calling it again asks once
// more for sprites that were not there the first time.
void LoadingScreenLook::LoadGraphics(SpriteCache& sprites)
{
    for (size_t i = 0; i < kGraphics; ++i) {
        const int32_t id = m_values[kFirstGraphicValue + i];
        m_graphics[i] = id >= 0 ? sprites.Load(id, true) : SharedPtr<SharedSprite>();
    }
}

LoadingScreen::~LoadingScreen()
{
    if (m_active)
        Disable();
    m_quad.reset();
    if (m_fadeBuffer)
        m_fadeBuffer->Release();
    // Disable leaves the message texture alone, so it is given up here.
    if (m_messageTexture)
        m_messageTexture->Release();
    m_mode.reset();
}

// Only notes the change and touches no GL, so it works without a context; the next DrawMessage
// renders the text. Setting the same text again costs nothing.
void LoadingScreen::SetMessage(const String& text)
{
    if (text == m_message)
        return;
    m_message = text;
    m_messageChanged = true;
}

// Renders the text into a texture when it has changed, then draws that texture. The text size is
// fixed at rendering, while the position follows the window's size on every frame.
void LoadingScreen::DrawMessage(const DrawState& base)
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    if (!context || !m_quad)
        return;
    const int32_t width = context->Width();
    const int32_t height = context->Height();
    if (m_messageChanged) {
        // Cleared before the attempt, so a text that fails to render is not tried again on each
        // frame.
        m_messageChanged = false;
        if (!m_messageTexture)
            m_messageTexture = std::make_unique<Texture2D>();
        // The old texture goes first: an empty text or a failed rendering then leaves nothing to
        // draw instead of the previous line.
        m_messageTexture->Release();
        RgbaImage image;
        // A window 720 pixels high gives 14 pixel text; one of 500 would give 10 and is raised to
        // the minimum of 12.
        const auto pixels = int32_t(std::max(12.0f, kMessagePixelsAt1080 * float(height) / 1080.0f));
        if (!m_message.IsEmpty()
            && RenderStartupMessage(std::string_view(m_message.CStr(), m_message.Length()), pixels,
                                    int32_t(float(width) * kMessageWidthShare), image))
            m_messageTexture->CreateFromPixels(image.width, image.height, image.pixels.data(), 1, image.pixels.size(),
                                               false, false, kMessageFormatFlags, 0);
    }
    // Reset before the early return, so MessageRect reports zeros when no message is drawn.
    m_messageRect = {};
    if (!m_messageTexture || m_messageTexture->Name() == 0)
        return;
    const auto w = int32_t(m_messageTexture->Desc().width);
    const auto h = int32_t(m_messageTexture->Desc().height);
    // In a 1920 by 1080 window a 400 by 30 text gets x 960 - 200 = 760 and y 216 - 15 = 201.
    m_messageRect = {width / 2 - w / 2, int32_t(kMessageCentre * float(height)) - h / 2, w, h};
    DrawTexturedQuad(*m_messageTexture, m_messageRect[0], m_messageRect[1], w, h, *context, base, *m_quad);
}

void LoadingScreen::SetMode(int32_t kind, int32_t parameter)
{
    // Stored before any return, so the getters answer the latest request even when no mode object
    // exists or nothing needs loading.
    m_hasScreen = true;
    m_kind = kind;
    m_parameter = parameter;
    if (m_mode && m_mode->Kind() == kind && m_mode->Parameter() == parameter)
        return;
    // Covers both outcomes: an object about to be replaced gives up its GL objects, and one that
    // is kept does so before it loads again.
    if (m_mode)
        m_mode->Release();
    // Kind 5 is kind 4 with the language picture; other kinds keep the mode object there is.
    if (kind == 4 || kind == 5)
        m_mode = std::make_unique<StartupScreenMode>(parameter, kind == 5 ? 1 : 0);
    if (!m_mode)
        return;
    if (RenderContext* context = m_quad ? RenderDevice::CurrentMainContext() : nullptr) {
        int32_t language = m_language ? m_language() : 0;
        if (!m_mode->Load(language, context->Width(), context->Height()))
            Report(nullptr, __FILE__, __LINE__,
                   "kiln: a start-up screen picture or buffer could not be made; the screen goes without it");
    }
    // A failed load still counts as active, as does a presenter without GL objects.
    m_active = true;
}

void LoadingScreen::Disable()
{
    m_mode.reset();
    if (m_fadeBuffer)
        m_fadeBuffer->Release();
    if (RenderContext* context = RenderDevice::CurrentMainContext())
        context->EnableVsync();
    m_active = false;
}

// Ticks the clock and passes on that same reading, so DrawFrameAt does not advance it a second
// time.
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
    // Comes before the checks for a context, so the mode object follows the progress even when no
    // frame can be drawn.
    if (m_mode)
        m_mode->SetProgress(progress, now);

    RenderContext* context = RenderDevice::CurrentMainContext();
    PredefinedStates* library = PredefinedStates::Instance();
    if (!context || !m_quad || !library)
        return;
    // A frame that cannot begin is not counted and does not start the fade.
    if (!context->BeginFrame())
        return;

    // Applied once for the clear, then handed to the mode object and the message as the state they
    // start from.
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
        // 100 ms after the first frame elapsed is 0.2 and the veil's opacity 0.8; from 500 ms on
        // no veil is drawn.
        float elapsed = float(now - m_fadeStartMs) * kFadePerMs;
        if (elapsed < 1.0f)
            DrawFadeVeil(1.0f - elapsed);
        // Over the veil: what the client waits for is readable from the first frames on.
        DrawMessage(base);
    }
    context->EndFrame({});
    context->Present();
}

// Covers the window with black at the given opacity. If a library or the buffer is missing it
// draws nothing, and the rest of the frame goes on without the veil.
void LoadingScreen::DrawFadeVeil(float opacity)
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    PredefinedStates* library = PredefinedStates::Instance();
    if (!context || !programs || !library || !m_fadeBuffer || m_fadeBuffer->Name() == 0)
        return;
    // Both triangles share the diagonal from the bottom left to the top right corner. The
    // positions are already in clip space, which is why both matrices below are identities.
    const float xs[kFadeVertices] = {-1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f};
    const float ys[kFadeVertices] = {-1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
    std::array<StartupVertex, kFadeVertices> veil {};
    for (int32_t i = 0; i < kFadeVertices; ++i)
        veil[size_t(i)] = StartupVertex {xs[i], ys[i], 0.0f, 0.0f, 0.0f, 0.0f, opacity};
    // The opacity is stored in the vertices, so the buffer has to be written again for each frame
    // of the fade.
    m_fadeBuffer->ReplaceContents(GL_ARRAY_BUFFER, m_fadeBuffer->Size(), veil.data());

    ShaderProgram& colour = programs->Program(kColourProgram);
    const std::array<float, 16> identity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    colour.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), identity.data(), true);
    colour.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), identity.data(), true);
    VertexLayout layout;
    layout.Init();
    layout.Assign(&colour.Attributes(), m_fadeBuffer.get());
    // The state keeps a pointer to the local layout, so both must live until the draw call below.
    DrawState veilState;
    veilState.SetVertexLayout(&layout);
    PipelineState& pipeline = veilState.MutablePipelineState();
    pipeline.program = &colour;
    // An opacity of exactly 1 occurs when the second frame falls in the same millisecond as the
    // first; it needs no blending.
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
