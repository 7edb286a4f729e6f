/*
 * Carries out the frame's steps on the application's objects: clocks, audio, resize, canvas,
 * preloads, interfaces and the status box. Renderer, context, window and settings are looked up
 * again at each call and no pointer to them is kept, so replaced objects are followed. What lasts
 * from frame to frame is the resize flag, the last clock reading and the borrowed preload and
 * probe pointers. A step's true mostly means that its objects were there and it ran, not that it
 * changed something.
 */
#include "app/AppFrameSteps.h"

#include "app/AppGraphicsTargets.h"
#include "app/AppInterfaces.h"
#include "app/AppWindow.h"
#include "app/InventoryIconPreload.h"
#include "app/SdlFullscreenWindow.h"
#include "app/KilnApp.h"
#include "app/StatusBox.h"
#include "app/Subsystems.h"
#include "console/WidgetEventQueue.h"
#include "handlers/HandlerContext.h"
#include "world/WorldState.h"
#include "script/ScriptEngine.h"
#include "script/ScriptRunner.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassSet.h"
#include "renderer/canvas/Canvas2D.h"
#include "core/Clock.h"
#include "models/AnimatedMesh.h"
#include "settings/GraphicsSettings.h"
#include "settings/HardwareProbe.h"
#include "shaders/ShaderProgramCache.h"
#include "settings/Locale.h"
#include "text/FontCache.h"
#include "textures/sprites/SpriteCache.h"

namespace hvn {

namespace {

// The blend preset the 2D canvas draws with: source alpha over what is there.
constexpr int32_t kAlphaBlendPreset = 2;

} // namespace

bool AppFrameSteps::AnimationClock()
{
    const uint64_t now = MonotonicNanoseconds();
    // The first call has no earlier reading and adds nothing. The second test keeps the unsigned
    // subtraction from wrapping when the clock has not moved on. Readings of 1,000,000,000 and
    // then 1,016,000,000 advance the animation clock by 16,000,000 nanoseconds.
    if (m_lastClockReading != 0 && now > m_lastClockReading)
        ::hvn::AnimationClock::Advance(now - m_lastClockReading);
    // Stored even when nothing was added, so the next difference starts from the latest reading.
    m_lastClockReading = now;
    return true;
}

bool AppFrameSteps::Audio(float dt)
{
    return m_app.UpdateAudioForFrame(dt);
}

bool AppFrameSteps::WidgetEvents()
{
    WidgetEventQueue::Instance().RunAll();
    return true;
}

bool AppFrameSteps::DeveloperTools()
{
    return m_app.DrawDeveloperTools();
}

bool AppFrameSteps::PendingResize()
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    if (!m_app.SubsystemObjects().renderer || !context)
        return false;
    // The flag is cleared only after the resize was handled. While the context is not live it
    // stays set and a later frame tries again, though the step still answers true.
    if (m_resizePending && context->IsLive()) {
        context->HandleWindowResize(true);
        m_resizePending = false;
    }
    return true;
}

bool AppFrameSteps::CanvasViewport()
{
    Renderer* renderer = m_app.SubsystemObjects().renderer.get();
    if (!renderer)
        return false;
    // A width below 1 means there is no fixed canvas, which the canvas is told with a rectangle of
    // four -1 values.
    const DisplayScale::Rect& fixed = renderer->GetDisplayScale().FixedCanvas();
    Canvas2D& canvas = renderer->Canvas();
    if (fixed.width < 1)
        canvas.SetFixedCanvas({-1, -1, -1, -1});
    else
        canvas.SetFixedCanvas({fixed.x, fixed.y, fixed.width, fixed.height});
    // Runs after the fixed rectangle is set, so the update works with this frame's rectangle and
    // not the previous one.
    canvas.UpdateViewportSize(true);
    return true;
}

bool AppFrameSteps::FirstFrameFullscreen()
{
    AppWindow* window = m_app.GetWindow();
    GraphicsSettings* settings = m_app.GetGraphicsSettings();
    AppGraphicsTargets* targets = m_app.GetGraphicsTargets();
    if (!window || !window->Window() || !settings || !targets)
        return false;
    GraphicsOptions::WindowMode& mode = settings->WindowMode();
    // Starts from the stored fullscreen size and goes through the helper; it is written back to
    // the setting only when the helper answers true.
    FullscreenWindow::Size saved {mode.FullScreenWidth(), mode.FullScreenHeight()};
    SdlFullscreenWindow adapter(window->Window(), targets->window);
    if (ApplyFirstFrameFullscreen(m_app.PresentedFrames(), mode.GetValue(), saved, adapter))
        mode.SetFullScreenSize(saved.width, saved.height);
    return true;
}

bool AppFrameSteps::ReleaseEnteringMessage(StatusBox& status)
{
    // A flag whose source object is absent keeps the default that WorldReadiness gives it.
    StatusBox::WorldReadiness readiness;
    if (AppInterfaces* interfaces = m_app.GetInterfaces())
        readiness.topLevelInterfaceEmpty = !interfaces->Manager().RootInterface();
    if (ScriptEngine* scripts = m_app.SubsystemObjects().scripts.get())
        readiness.scriptQueuesEmpty = scripts->Runner().DeferredQueuesEmpty();
    // No client-script operation sets a script-ready flag and there is no world camera with a
    // pending move yet: until they exist, a screen with a top-level interface keeps the message.
    status.ReleaseEnteringMessage(readiness);
    return true;
}

bool AppFrameSteps::InterfacePass(float /*frameSeconds*/)
{
    // The query pass's depth follows this frame's scene targets, before any view of the frame
    // (the world under the interfaces and the world-view components inside them) runs.
    if (Renderer* renderer = m_app.SubsystemObjects().renderer.get(); renderer && renderer->Passes())
        renderer->Passes()->queryOcclusion.UpdateDepthMode();
    // The world lies under the interfaces.
    m_app.RenderWorld();
    // The world has been drawn by this point, so false here means that no interfaces were drawn,
    // not that the pass did nothing.
    if (!m_app.GetInterfaces())
        return false;
    // The interfaces interpolate by how far the frame is into the tick, not by the frame time.
    m_app.DrawInterfaces(m_app.TickFraction());
    return true;
}

bool AppFrameSteps::BlendState()
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    PredefinedStates* states = PredefinedStates::Instance();
    if (!m_app.SubsystemObjects().renderer || !context || !states)
        return false;
    // Sets the state on the main context, where it stays for later drawing until something else
    // replaces it.
    context->SetBlendState(states->blendStates[kAlphaBlendPreset].state);
    return true;
}

bool AppFrameSteps::ShaderPreload()
{
    Renderer* renderer = m_app.SubsystemObjects().renderer.get();
    if (!renderer)
        return false;
    (void)renderer->Programs().PreloadNextRecord();
    return true;
}

bool AppFrameSteps::IconPreload()
{
    // All three borrowed objects are needed; clearing any one of them through SetIconPreload stops
    // the step.
    if (!m_iconPreload || !m_iconList || !m_iconHost)
        return false;
    m_iconPreload->Step(*m_iconHost, *m_iconList, MonotonicMilliseconds());
    return true;
}

bool AppFrameSteps::AutoConfiguration()
{
    // Only a running probe is stepped. Once it leaves that state the following frames stop here,
    // so the finish below is reported once for a run.
    if (!m_probe || m_probe->GetState() != HardwareProbe::State::Running)
        return false;
    m_probe->BenchmarkStep();
    // Checked again after the step because the benchmark may have reached its end within it; the
    // application is then told in the same frame.
    if (m_probe->GetState() == HardwareProbe::State::Done)
        m_app.OnAutoConfigurationFinished();
    return true;
}

void AddWorldPreload(StatusBox::Preloads& preloads, const WorldAreaRequest& request)
{
    preloads.worldPreloading = request.IsActive();
    // Progress left over from an earlier load is not shown: an inactive request with progress 40
    // gives 0 percent.
    preloads.worldPercent = preloads.worldPreloading ? request.progress : 0;
}

bool AppFrameSteps::LoadingTexts(StatusBox& status)
{
    // Each source fills in its own fields, and those of an absent source keep their defaults. The
    // texts are posted in any case, even when nothing is loading.
    StatusBox::Preloads preloads;
    if (const HandlerContext* context = m_app.SubsystemObjects().handlerContext.get())
        AddWorldPreload(preloads, context->world.areaRequest);
    if (m_iconPreload) {
        preloads.iconsDone = m_iconPreload->IsDone();
        preloads.iconPercent = m_iconPreload->Percentage();
    }
    if (Renderer* renderer = m_app.SubsystemObjects().renderer.get()) {
        const ShaderProgramCache& programs = renderer->Programs();
        preloads.shadersActive = programs.PreloadActive();
        preloads.shaderIndex = programs.PreloadIndex();
        preloads.shaderCount = static_cast<int32_t>(programs.PreloadRecords().size());
    }
    // The same state test as in AutoConfiguration, so the probe's progress is shown just as long
    // as that step keeps driving it.
    if (m_probe && m_probe->GetState() == HardwareProbe::State::Running) {
        preloads.autoConfigRunning = true;
        preloads.autoConfigPercent = m_probe->AutoConfigProgress();
    }
    const LocaleRecord* language = m_app.Params().Language();
    // Without a language record the texts are asked for with language id 0.
    status.PostLoadingTexts(preloads, language ? language->id : 0, {});
    return true;
}

bool AppFrameSteps::DrawStatusBox(StatusBox& status)
{
    const Subsystems& subsystems = m_app.SubsystemObjects();
    Renderer* renderer = subsystems.renderer.get();
    RenderContext* context = RenderDevice::CurrentMainContext();
    FontCache* fonts = FontCache::Instance();
    if (!renderer || !context || !fonts || !subsystems.spriteCache)
        return false;
    const DisplayScale& scale = renderer->GetDisplayScale();
    // The box gets the context's size converted by the display scale, not the raw size, to match
    // the canvas it is drawn on.
    status.Draw(renderer->Canvas(), *subsystems.spriteCache, *fonts, scale.Unscale(context->Width()),
                scale.Unscale(context->Height()));
    return true;
}

} // namespace hvn
