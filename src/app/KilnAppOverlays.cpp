// The developer overlays: their construction at start-up, the "Diagnostics" option, and the
// per-frame and per-tick work of the overlays and the console.
#include "app/KilnApp.h"

#include "app/AppConnectionStatus.h"
#include "app/RenderThreadTiming.h"
#include "archive/ArchiveStore.h"
#include "console/ClientConsole.h"
#include "console/ConnectionOverlay.h"
#include "console/ConsoleCanvas.h"
#include "console/DiskCacheOverlay.h"
#include "console/DiskCacheStatistics.h"
#include "console/FpsOverlay.h"
#include "console/MemoryOverlay.h"
#include "console/OverlayManager.h"
#include "console/WidgetEventQueue.h"
#include "core/Clock.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "settings/DiagnosticsDisplay.h"
#include "settings/GraphicsSettings.h"
#include "text/FontCache.h"
#include "vars/VarStore.h"

namespace hvn {

namespace {

// The "Diagnostics" option's view of the overlay manager. The option may outlive the manager,
// so it holds the manager weakly and does nothing once the manager is gone.
class OverlayDiagnosticsDisplay final : public DiagnosticsDisplay {
public:
    explicit OverlayDiagnosticsDisplay(std::weak_ptr<OverlayManager> manager) : m_manager(std::move(manager)) {}

    void Show() override
    {
        if (std::shared_ptr<OverlayManager> manager = m_manager.lock())
            manager->ApplyDiagnostics(1);
    }
    void Hide() override
    {
        if (std::shared_ptr<OverlayManager> manager = m_manager.lock())
            manager->ApplyDiagnostics(0);
    }

private:
    std::weak_ptr<OverlayManager> m_manager;
};

// A pointer position no overlay contains, for frames without a variable store.
constexpr float kPointerOutside = -1.0e9f;

} // namespace

void KilnApp::ConstructOverlays()
{
    Subsystems& s = m_subsystems;
    const int32_t* environment = m_params.Environment();
    // The old manager goes before what its overlays read.
    s.overlays.reset();
    s.diskCacheStatistics.reset();
    if (s.archiveStore && s.archiveStore->CacheManager())
        s.diskCacheStatistics = std::make_unique<SqlCacheStatistics>(*s.archiveStore->CacheManager());
    if (!s.connectionStatus)
        s.connectionStatus = std::make_unique<AppConnectionStatus>(s);

    auto manager = std::make_shared<OverlayManager>(environment ? *environment : 0);
    manager->AddOverlay(std::make_shared<FpsOverlay>(*manager, "Main", [this] { return &MutableFrameStats(); }));
    // The render thread's statistics, followed through the samples the main context publishes:
    // none without a main context, or while it draws on the main thread.
    if (!s.renderThreadTiming)
        s.renderThreadTiming = std::make_unique<RenderThreadTiming>();
    manager->AddOverlay(std::make_shared<FpsOverlay>(*manager, "Render", [this]() -> FrameStats* {
        RenderDevice* device = RenderDevice::Get();
        RenderThreadTiming* timing = m_subsystems.renderThreadTiming.get();
        return timing && device ? timing->Follow(device->MainContext()) : nullptr;
    }));
    manager->AddOverlay(std::make_shared<MemoryOverlay>(*manager));
    manager->AddOverlay(std::make_shared<DiskCacheOverlay>(*manager, s.diskCacheStatistics.get()));
    manager->AddOverlay(std::make_shared<ConnectionOverlay>(*manager, s.connectionStatus.get()));
    s.overlays = std::move(manager);
}

void KilnApp::ApplyDiagnostics()
{
    GraphicsSettings* settings = GetGraphicsSettings();
    OverlayManager* manager = m_subsystems.overlays.get();
    if (!settings || !manager)
        return;
    GraphicsOptions::Diagnostics& option = settings->Diagnostics();
    option.SetDisplay(std::make_shared<OverlayDiagnosticsDisplay>(m_subsystems.overlays));
    manager->ApplyDiagnostics(option.GetValue());
}

void KilnApp::TickOverlays()
{
    if (OverlayManager* manager = GetOverlays())
        manager->Tick(MonotonicMilliseconds());
}

bool KilnApp::DrawDeveloperTools()
{
    Subsystems& s = m_subsystems;
    Renderer* renderer = s.renderer.get();
    FontCache* fonts = FontCache::Instance();
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    if (!renderer || !fonts || !context)
        return false;
    Canvas2DConsoleCanvas canvas(renderer->Canvas());
    if (OverlayManager* manager = s.overlays.get()) {
        // The column hangs from the canvas's top right corner.
        manager->SetAnchor(renderer->GetDisplayScale().Unscale(context->Width()), 0);
        float pointerX = kPointerOutside;
        float pointerY = kPointerOutside;
        if (const VarStore* vars = s.varStore.get()) {
            pointerX = vars->mouse.scaledX;
            pointerY = vars->mouse.scaledY;
        }
        if (manager->PrepareFont(*fonts, s.developerFontId))
            manager->DrawFrame(canvas, MonotonicMilliseconds(), pointerX, pointerY);
    }
    if (ClientConsole* console = s.console.get()) {
        bool fontReady = console->HasFont() || console->PrepareFont(*fonts, s.preferredConsoleFontId, s.developerFontId);
        if (fontReady && console->IsVisible())
            console->Draw(canvas, PresentedFrames());
    }
    return true;
}

} // namespace hvn
