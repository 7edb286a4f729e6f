// The renderer's part of start-up: it is built once the archives and the render device exist.
#include "app/KilnApp.h"

#include "core/ReportHook.h"
#include "app/AppInterfaces.h"
#include "app/ResourceLruCache.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/StaticTableSource.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "settings/Locale.h"
#include "text/FreeTypeLibrary.h"
#include "text/Markup.h"
#include "textures/sprites/SpriteCache.h"

#include <utility>

namespace hvn {

namespace {

// The archives of the renderer's two static tables.
constexpr uint32_t kMaterialArchive = 8;
constexpr uint32_t kTextureDefinitionArchive = 29;

} // namespace

bool KilnApp::CreateRenderer()
{
    std::unique_ptr<Renderer> made = Renderer::Create();
    if (!made) {
        Report(nullptr, __FILE__, __LINE__, "kiln: the renderer needs a render device with a main context");
        return false;
    }
    // The new renderer is installed before an earlier one goes, so that nothing the earlier
    // one's teardown reaches finds the member half replaced.
    std::unique_ptr<Renderer> previous = std::exchange(m_subsystems.renderer, std::move(made));
    HandCanvasToInterfaces();
    previous.reset();
    m_frameSteps.MarkResizePending();
    // The material and texture-definition tables load through the renderer's per-frame upkeep.
    if (m_subsystems.archiveStore && m_subsystems.archiveHandles)
        m_subsystems.renderer->AttachStaticTables(std::make_unique<StoreTableSource>(*m_subsystems.archiveStore),
                                                  m_subsystems.archiveHandles->Find(kMaterialArchive),
                                                  m_subsystems.archiveHandles->Find(kTextureDefinitionArchive));

    // The program store lives beside the game's other stores; it is opened even when the
    // frame targets failed, so that the preload list is still kept.
    const char* gameName = m_params.Game() ? m_params.Game()->displayName : GameById(0).displayName;
    if (!m_subsystems.renderer->Start(gameName))
        return false;
    ReportStartupProgress(15);
    if (m_exitPending)
        return false;

    if (RenderContext* context = RenderDevice::Get()->MainContext())
        context->SetSwapInterval(1);
    m_subsystems.resourceLruCache = std::make_unique<ResourceLruCache>(m_subsystems.archiveStore.get());
    // Outline fonts open their faces on the library made here; one made earlier is closed once
    // its last face is gone.
    if (!FreeTypeLibrary::Replace()) {
        Report(nullptr, __FILE__, __LINE__, "kiln: the renderer cannot start without FreeType");
        return false;
    }
    InstallMarkupImageResolver();
    return true;
}

void KilnApp::InstallMarkupImageResolver()
{
    SpriteTagResolver::Install([this](int32_t spriteId, int32_t frame, MarkupIconRecord& record) {
        SpriteFrame found;
        if (!m_subsystems.spriteCache || !Renderer::GetSpriteFrame(*m_subsystems.spriteCache, found, spriteId, frame))
            return false;
        record = {found.width, found.height, found.entry};
        return true;
    });
}

void KilnApp::HandCanvasToInterfaces()
{
    if (!m_subsystems.interfaces || !m_subsystems.renderer)
        return;
    Renderer& renderer = *m_subsystems.renderer;
    InterfaceManager& manager = m_subsystems.interfaces->Manager();
    manager.SetCanvas(&renderer.Canvas());
    // The canvas's batches place themselves through the 2D projection effect; without it on,
    // nothing the interfaces draw reaches the window.
    renderer.Effects().Enable(kEffectVertexTransforms2d);
    RenderDevice* device = RenderDevice::Get();
    manager.SetScreen(ScreenSurface {device != nullptr ? device->MainContext() : nullptr, &renderer.GetDisplayScale(),
                                     &renderer.SharedTargets()});
}

const DisplayScale& KilnApp::GetDisplayScale() const
{
    return m_subsystems.renderer ? m_subsystems.renderer->GetDisplayScale() : m_subsystems.displayScale;
}

} // namespace hvn
