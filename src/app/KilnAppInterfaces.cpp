// The interfaces' part of a drawn frame: the screen pass over the renderer's canvas, the sprite
// atlas's retry of what was not placed yet, and the test-only back-buffer capture.

#include "app/AppInterfaces.h"
#include "app/AppGraphicsTargets.h"
#include "app/BackBufferCapture.h"
#include "app/KilnApp.h"

#include "core/Clock.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/DecodedInterface.h"

#include <string>

namespace hvn {

void KilnApp::DrawInterfaces(float fraction)
{
    AppInterfaces* interfaces = GetInterfaces();
    Renderer* renderer = m_subsystems.renderer.get();
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device != nullptr ? device->MainContext() : nullptr;
    if (interfaces == nullptr || renderer == nullptr || context == nullptr)
        return;
    // The "InterfaceScale" option is handed to the render resolution when it changes; the
    // display scale's factors follow, and with them the canvas and the interface render scale.
    if (GraphicsSettings* settings = GetGraphicsSettings(); settings != nullptr && m_subsystems.graphicsTargets) {
        const int32_t percent = m_subsystems.graphicsTargets->renderer.Fields().interfaceScalePercent;
        if (percent != m_interfaceScalePercent) {
            m_interfaceScalePercent = percent;
            renderer->Resolution().RequestPercent(percent);
            renderer->Resolution().ApplyPendingPercent();
        }
    }
    const DisplayScale& scale = renderer->GetDisplayScale();
    if (scale.WindowWidth() != context->Width() || scale.WindowHeight() != context->Height())
        renderer->Resolution().Update();

    InterfaceManager& manager = interfaces->Manager();
    manager.DrawScreen(fraction);
    // Sprites whose images were missing are tried again once per frame.
    if (m_subsystems.spriteAtlas)
        m_subsystems.spriteAtlas->StepPending();

    const bool countsForCapture = !m_testSettings.captureInGame || Mode() == AppMode::Game;
    if (m_testSettings.captureFrame > 0 && manager.RootInterface() && countsForCapture) {
        ++m_rootFramesDrawn;
        // Past its frame the capture waits for the world's own time, when it is given one.
        const bool settled = m_worldSettledSeconds * 1000.0 >= double(m_testSettings.captureSettleMs);
        if (!m_capture.Recorded() && m_rootFramesDrawn >= m_testSettings.captureFrame && settled)
            m_capture.Record(*context, m_testSettings.capturePath);
    }
    // The capture is what the run was for: the client then closes as if its window had been
    // closed (through the launcher when one is attached), once in the lobby when asked to be.
    // The close waits until the captured frame has run, or that frame would be drawn without the
    // textures and programs the close lets go, and until a world capture asked for as well has
    // been written (its settle time can outlast the in-game frame's count on a fast machine).
    const bool worldCaptureDone =
        m_testSettings.captureWorldFrame <= 0 || m_worldCaptureWritten->load(std::memory_order_acquire);
    if (m_capture.Written() && worldCaptureDone && !m_closeRequestedByTest &&
        (!m_testSettings.closeInLobby || Mode() == AppMode::Lobby)) {
        m_closeRequestedByTest = true;
        RequestClose();
    }
}

float KilnApp::TickFraction() const
{
    if (m_tickLengthMs == 0)
        return 0.0f;
    const int64_t elapsed = int64_t(MonotonicNanoseconds() / 1000000) - m_tickBaseMs;
    if (elapsed <= 0)
        return 0.0f;
    return float(elapsed % int64_t(m_tickLengthMs)) / float(m_tickLengthMs);
}

} // namespace hvn
