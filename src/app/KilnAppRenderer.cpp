// The renderer's part of start-up: it is built once the archives and the render device exist.
#include "app/KilnApp.h"

#include "core/ReportHook.h"
#include "app/AppGraphicsTargets.h"
#include "app/AppInterfaces.h"
#include "app/ResourceLruCache.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "gl/DeviceCapabilities.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "archive/StaticTableSource.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "settings/Locale.h"
#include "text/FreeTypeLibrary.h"
#include "text/Markup.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureManager.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

// The archives of the renderer's two static tables.
constexpr uint32_t kMaterialArchive = 8;
constexpr uint32_t kTextureDefinitionArchive = 29;
// The texture manager's archives: S3TC textures, ETC2 textures, uncompressed textures, sprites.
constexpr uint32_t kDxtTextureArchive = 52;
constexpr uint32_t kEtcTextureArchive = 55;
constexpr uint32_t kRawTextureArchive = 54;
constexpr uint32_t kRendererSpriteArchive = 8;

// FreeType's initialisation as it fails without memory (FT_Err_Out_Of_Memory).
int RefuseFreeTypeInit(FT_LibraryRec_** library)
{
    *library = nullptr;
    return 0x40;
}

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
    // The interfaces draw on the earlier renderer's canvas and through its scale and targets:
    // they let go of them before it goes, and get the new ones once the start has succeeded.
    if (previous && m_subsystems.interfaces) {
        m_subsystems.interfaces->Manager().SetCanvas(nullptr);
        m_subsystems.interfaces->Manager().SetScreen(ScreenSurface {});
    }
    previous.reset();
    m_frameSteps.MarkResizePending();
    AttachRendererTextures();
    // The material and texture-definition tables load through the renderer's per-frame upkeep.
    if (m_subsystems.archiveStore && m_subsystems.archiveHandles)
        m_subsystems.renderer->AttachStaticTables(std::make_unique<StoreTableSource>(*m_subsystems.archiveStore),
                                                  m_subsystems.archiveHandles->Find(kMaterialArchive),
                                                  m_subsystems.archiveHandles->Find(kTextureDefinitionArchive));

    // The program store lives beside the game's other stores; it is opened even when the
    // frame targets failed, so that the preload list is still kept.
    const char* gameName = m_params.Game() ? m_params.Game()->displayName : GameById(0).displayName;
    if (m_testSettings.failFrameTargets > 0) {
        // Past the device's largest texture on both sides: no frame target can be made.
        const uint32_t tooLarge = uint32_t(std::max(RenderDevice::Get()->Caps().maxTextureSize, 0)) + 1;
        const TargetSurface surface {true, tooLarge, tooLarge};
        m_subsystems.renderer->SetSurface(&surface);
    }
    if (!m_subsystems.renderer->Start(gameName)) {
        Report(nullptr, __FILE__, __LINE__, "kiln: the renderer's frame targets could not be built");
        return false;
    }
    // The world geometry's shared objects; what could not be made stays empty and is made again
    // with the next device.
    m_subsystems.renderer->CreatePasses();
    // The graphics options may have been applied before these passes existed.
    if (m_subsystems.graphicsTargets)
        m_subsystems.graphicsTargets->renderer.ApplyPassStates(m_subsystems.renderer.get());
    if (!m_subsystems.renderer->CreateSharedGeometry())
        Report(nullptr, __FILE__, __LINE__, "kiln: some of the renderer's shared geometry could not be built");
    if (!m_subsystems.renderer->CreatePostProcessing())
        Report(nullptr, __FILE__, __LINE__, "kiln: some of the post-processing programs could not be built");
    ReportStartupProgress(15);
    if (m_exitPending)
        return false;

    if (RenderContext* context = RenderDevice::Get()->MainContext())
        context->SetSwapInterval(1);
    m_subsystems.resourceLruCache = std::make_unique<ResourceLruCache>(m_subsystems.archiveStore.get());
    // Outline fonts open their faces on the library made here; one made earlier is closed once
    // its last face is gone.
    // The library's holder stays installed when FreeType fails; the resolver and the canvas
    // are then not handed out.
    if (!FreeTypeLibrary::Replace(m_testSettings.failFreeTypeInit > 0 ? &RefuseFreeTypeInit : nullptr)) {
        Report(nullptr, __FILE__, __LINE__, "kiln: the renderer cannot start without FreeType");
        return false;
    }
    InstallMarkupImageResolver();
    HandCanvasToInterfaces();
    return true;
}

void KilnApp::AttachRendererTextures()
{
    Renderer& renderer = *m_subsystems.renderer;
    if (!m_subsystems.textureManager && m_subsystems.archiveStore && m_subsystems.archiveHandles) {
        ArchiveHandleTable& handles = *m_subsystems.archiveHandles;
        m_subsystems.textureGroups = std::make_unique<ArchiveTextureGroups>(
            *m_subsystems.archiveStore, handles.Find(kDxtTextureArchive), handles.Find(kEtcTextureArchive),
            handles.Find(kRawTextureArchive), handles.Find(kRendererSpriteArchive));
        // The interface pass steps the interface atlas's pending entries itself, and the atlas
        // is made again with the font cache: the manager is given none.
        m_subsystems.textureManager = std::make_unique<TextureManager>(*m_subsystems.textureGroups);
    }
    renderer.AddTextureManager(m_subsystems.textureManager.get());
    // The material atlases the world draws from get their storage now, while the render thread
    // has nothing queued: made by the first square that streams in, it would hold that frame
    // until the render thread had run every frame handed to it. Models without a compressed
    // format on the device pack into the RGBA kind.
    if (TextureManager* textures = m_subsystems.textureManager.get()) {
        (void)textures->PrepareAtlas(AtlasKind::Default);
        const AtlasDeviceFeatures features = AtlasFeaturesFromRenderDevice();
        if (!features.s3tc && !features.etc2)
            (void)textures->PrepareAtlas(AtlasKind::Rgba);
    }
    renderer.SetSpriteAtlas(m_subsystems.spriteAtlas.get(), m_subsystems.spriteGroups.get());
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
