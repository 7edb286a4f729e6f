#include "renderer/Renderer.h"
#include "renderer/RendererEnvironmentState.h"

#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "core/ReportHook.h"
#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureDesc.h"
#include "renderer/InstanceBufferHolder.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/items/PartDrawers.h"
#include "renderer/RendererProcessObjects.h"
#include "models/terrain/TerrainMesh.h"
#include "renderer/passes/PassSet.h"
#include "renderer/particles/ParticleDrawContext.h"
#include "renderer/passes/StaticLayoutHolder.h"
#include "renderer/water/WaterRenderItem.h"
#include "renderer/water/WaterSurface.h"
#include "renderer/terrain/TerrainDrawContext.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "renderer/SharedGeometry.h"
#include "renderer/StaticTableLoader.h"
#include "archive/StaticTableSource.h"
#include "renderer/TextureDefinition.h"
#include "renderer/canvas/ClipRect.h"
#include "settings/GraphicsOptions.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShadowEffects.h"
#include "storage/FileSystemSqlStore.h"
#include "textures/TextureManager.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace hvn {

namespace {

// Window sizes times the render scale at or above this are already whole numbers in a float.
constexpr float kExactFloatLimit = 8388608.0f;

uint32_t ScaledSize(int32_t size, float scale)
{
    const float scaled = float(size) * scale;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= kExactFloatLimit ? uint32_t(scaled) : uint32_t(std::ceil(scaled));
}

} // namespace

std::unique_ptr<Renderer> Renderer::Create()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device != nullptr ? device->MainContext() : nullptr;
    if (context == nullptr)
        return nullptr;
    return std::unique_ptr<Renderer>(new Renderer(*context));
}

Renderer::Renderer(RenderContext& context)
    : GpuResource(GpuResourceKind::Renderer)
    , m_context(context)
    , m_sharedTargets("GlobalRTManager")
    , m_resolution(*this, m_displayScale)
    , m_clip(std::make_unique<ClipRect>())
    , m_meshPartDrawer(std::make_unique<MeshPartDrawer>())
    , m_quadBatchDrawer(std::make_unique<QuadBatchDrawer>())
    , m_terrainLayouts(std::make_unique<StaticLayoutHolder>())
    , m_waterLayouts(std::make_unique<StaticLayoutHolder>())
    , m_terrainContext(std::make_unique<TerrainDrawContext>())
    , m_waterContext(std::make_unique<WaterDrawContext>())
    , m_jobs(m_workers, std::thread::hardware_concurrency())
{
    RenderDevice& device = *RenderDevice::Get();
    device.RegisterResource(*this);
    Register();
    m_instanceBuffers = std::make_unique<InstanceBufferHolder>();
    // Terrain meshes and water surfaces name their formats directly; the registry finds them by
    // hash for data that names a format only so.
    m_terrainLayouts->Keep(TerrainVertexFormat());
    m_terrainLayouts->Keep(TerrainExtrasFormat());
    m_waterLayouts->Keep(WaterVertexFormat());

    m_effects = std::make_unique<ShaderEffectRegistry>(*this);
    m_captureTexture = MakeHeapShared<TextureCube>();
    m_captureTexture->SetDebugLabel("SceneCapture");
    device.RegisterResource(m_programs);
    m_programs.SetBlockBinder(m_effects.get());
    device.RegisterResource(m_resolution);

    const DeviceCapabilities& caps = device.Caps();
    m_textureUnits.Reset(uint32_t(std::max(caps.maxTextureImageUnits, 0)));
    m_bindingPoints.Reset(uint32_t(std::max(caps.maxUniformBufferBindings, 0)));
    m_atlasConfig = TextureAtlasConfig::Candidates()[TextureAtlasConfig::ChooseCandidate(caps)];

    m_canvas = std::make_unique<Canvas2D>(m_context, *m_clip, m_displayScale, m_programs, *m_effects);
    if (!m_canvas->Init())
        Report(nullptr, __FILE__, __LINE__, "kiln: the interface canvas could not create its GPU objects");

    m_resolution.Update();

    // The workers start now; waiting for a job on each means every worker is running before
    // anything is handed to them.
    m_workers.Init(ThreadPool::ImmediateWorkerCount(), ThreadPool::kImmediateName);
    m_workers.SetAffinity(ThreadAffinity::Any);

    // The colour table the materials and the interfaces read; a table already published stays.
    if (BuildHslToRgbTable() == nullptr)
        Report(nullptr, __FILE__, __LINE__, "kiln: no memory for the HSL colour table");
    // The render clock and the scene pools; a renderer built to replace this one shares them.
    if (!RendererProcessObjects::Acquire())
        Report(nullptr, __FILE__, __LINE__, "kiln: no memory for the scene-node pools");
}

Renderer::~Renderer()
{
    // The atlas's pages hold textures of this renderer's device.
    if (m_spriteAtlas)
        m_spriteAtlas->Reset();
    // The supplied parts go first, newest slot first, while everything they may reach exists.
    for (size_t slot = kRendererSlotCount; slot-- > 0;)
        m_members[slot].reset();
    RendererProcessObjects::Release();
    m_jobs.Release();
    // Its buffers go back to the vertex pool while the device is still there.
    m_instanceBuffers.reset();
    // The program cache writes its preload list while its programs still exist.
    m_programs.SaveAndClear();
    ReleaseFrameTargets();
    m_canvas.reset();
    // The quad drawer takes the quad vertex formats out of the layout registry as it goes.
    m_quadBatchDrawer.reset();
    m_meshPartDrawer.reset();
    m_particleContext.reset();
    m_terrainContext.reset();
    m_terrainLayouts.reset();
    m_waterLayouts.reset();
    m_waterContext.reset();
    m_effects.reset();
    m_workers.Shutdown();
    if (RenderDevice* device = RenderDevice::Get()) {
        device->UnregisterResource(m_resolution);
        device->UnregisterResource(m_programs);
    }
}

bool Renderer::Start(const std::string& storeFolder)
{
    int32_t width = 1;
    int32_t height = 1;
    MainContextSize(width, height);
    SetTargetSize(uint32_t(std::max(width, 1)), uint32_t(std::max(height, 1)));
    const bool ok = CreateFrameTargets(m_sampleCount);
    // The store is opened even when the targets failed: the preload list is still saved at exit.
    if (!storeFolder.empty())
        m_programs.SetStore(FileSystemSqlStore::Acquire("ShaderManager", FileSystemSqlStore::kCacheFolder, storeFolder,
                                                        false));
    return ok;
}

void Renderer::ReleaseGLObjects()
{
    ReleaseDeviceResources();
}

void Renderer::OnDeviceReset(int32_t phase)
{
    if (phase == 0) {
        ReleaseDeviceResources();
        return;
    }
    if (phase != 1)
        return;
    m_effects->OnDeviceRestored();
    if (!m_canvas->Init())
        Report(nullptr, __FILE__, __LINE__, "kiln: the interface canvas could not create its GPU objects again");
    CallMember(RendererSlot::SharedGeometry, &RendererMember::RestoreDeviceResources);
    if (!CreateFrameTargets(m_sampleCount))
        Report(nullptr, __FILE__, __LINE__, "kiln: the frame targets could not be built again after a device reset");
    CallMember(RendererSlot::PassSet, &RendererMember::RestoreDeviceResources);
    CallMember(RendererSlot::PostProcessChain, &RendererMember::RestoreDeviceResources);
    CallMember(RendererSlot::PostProcessEffects, &RendererMember::RestoreDeviceResources);
    // The managers start loading again what the frames ask of them; the material atlases get
    // new storage and queue their images again.
    for (TextureManager* manager : m_textureManagers)
        manager->RebuildAtlases();
    for (TextureManager* manager : m_textureManagers)
        manager->UpdateFrame();
    CallMember(RendererSlot::Uploads, &RendererMember::RestoreDeviceResources);
    CallMember(RendererSlot::ToneMap, &RendererMember::RestoreDeviceResources);
    // The interface atlas was detached by the loss: attached again, it places its queued entries
    // in the new context, largest first, as the frames step it.
    if (m_spriteAtlas && !m_spriteAtlas->IsAttached()) {
        if (m_spriteSource)
            m_spriteAtlas->AttachSprites(*m_spriteSource);
        else
            m_spriteAtlas->Attach(nullptr);
    }
}

void Renderer::ReleaseDeviceResources()
{
    CallMember(RendererSlot::ToneMap, &RendererMember::ReleaseDeviceResources);
    CallMember(RendererSlot::PostProcessChain, &RendererMember::ReleaseDeviceResources);
    CallMember(RendererSlot::GpuObjectCaches, &RendererMember::ReleaseDeviceResources);
    CallMember(RendererSlot::Uploads, &RendererMember::ReleaseDeviceResources);
    // Cached textures die with the device; their decoded sources go too, so that nothing
    // refers to a name the next device never made.
    for (TextureManager* manager : m_textureManagers) {
        manager->ClearCaches();
        manager->ReleaseAtlasStorage();
    }
    // The interface atlas's pages go with their textures; the entries that can be loaded again
    // wait, largest first, until the restore attaches the atlas again.
    if (m_spriteAtlas)
        m_spriteAtlas->Reset();
    m_jobs.ClearItems();
    ReleaseFrameTargets();
    CallMember(RendererSlot::SharedGeometry, &RendererMember::ReleaseDeviceResources);
    m_canvas->ReleaseGpuObjects();
    m_effects->OnDeviceLost();
}

void Renderer::CallMember(RendererSlot slot, void (RendererMember::*call)())
{
    if (RendererMember* member = m_members[size_t(slot)].get())
        (member->*call)();
}

bool Renderer::CreateSharedGeometry()
{
    if (Geometry() == nullptr) {
        // Water samples its reflection under its own unit only where the reflection effect runs.
        constexpr int32_t kWaterReflectionEffect = 42;
        SetMember(RendererSlot::SharedGeometry,
                  std::make_unique<SharedGeometry>(m_textureUnits, m_effects->IsSupported(kWaterReflectionEffect)));
    }
    return Geometry()->Create();
}

void Renderer::ReleaseSharedGeometry()
{
    // The particle context draws with the shared particle format and indices: it goes first.
    m_particleContext.reset();
    if (SharedGeometry* geometry = Geometry())
        geometry->Release();
}

SharedGeometry* Renderer::Geometry() const
{
    return dynamic_cast<SharedGeometry*>(m_members[size_t(RendererSlot::SharedGeometry)].get());
}

void Renderer::CreatePasses()
{
    // The old set goes first, so that the new passes are the only ones of their ids listed.
    SetMember(RendererSlot::PassSet, nullptr);
    SetMember(RendererSlot::PassSet, std::make_unique<PassSet>(&m_sharedTargets));
    Passes()->ConnectFrameTargets(&m_frameTargets);
}

PassSet* Renderer::Passes() const
{
    return dynamic_cast<PassSet*>(m_members[size_t(RendererSlot::PassSet)].get());
}

void Renderer::SetMember(RendererSlot slot, std::unique_ptr<RendererMember> member)
{
    // The old part goes after the new one is in place, as a replaced renderer does.
    std::unique_ptr<RendererMember> previous = std::exchange(m_members[size_t(slot)], std::move(member));
    previous.reset();
}

void Renderer::AttachStaticTables(std::unique_ptr<StaticTableSource> source, ArchiveHandle* materialArchive,
                                  ArchiveHandle* textureDefinitionArchive)
{
    m_tables.reset();
    m_tableSource = std::move(source);
    m_tables = std::make_unique<StaticTableLoader>(m_tableSource.get(), materialArchive, textureDefinitionArchive,
                                                   m_materials, TextureDefinitionTable::Instance());
}

bool Renderer::AreStaticTablesLoaded() const
{
    return m_tables && m_tables->AreStaticTablesLoaded();
}

void Renderer::OnWindowResize(int32_t /*width*/, int32_t /*height*/)
{
    ReleaseFrameTargets();
    int32_t width = 1;
    int32_t height = 1;
    MainContextSize(width, height);
    const float scale = m_resolution.EffectiveTargetScale();
    SetTargetSize(ScaledSize(width, scale), ScaledSize(height, scale));
    if (!CreateFrameTargets(m_sampleCount))
        Report(nullptr, __FILE__, __LINE__, "kiln: the frame targets could not be built for %dx%d", width, height);
}

void Renderer::ReleaseRetiredResources()
{
    m_canvas->EndFrame();
    if (SharedGeometry* geometry = Geometry())
        geometry->Particles().vertexBuffers.Age();
    CallMember(RendererSlot::RenderItemLists, &RendererMember::EndFrame);
    m_frameTargets.FollowGBufferDepth();
    ++m_frameNumber;
}

void Renderer::Update()
{
    // Both stages return at once while their archive group is not there yet, and do nothing
    // once their table is loaded.
    if (m_tables)
        m_tables->LoadMaterials(Capabilities().shaderLevel);
    // A new Texturing level changes which textures the material atlases hold and in which
    // format: their storage is made again at the new detail.
    const int32_t detail = TextureMode();
    for (TextureManager* manager : m_textureManagers) {
        if (manager->TextureDetail() != detail) {
            manager->SetTextureDetail(detail);
            manager->RequestAtlasRebuild();
        }
        if (manager->TakeAtlasRebuildRequest())
            manager->RebuildAtlases();
    }
    if (m_textureRefresh != 0) {
        m_textureRefresh = 0;
        for (TextureManager* manager : m_textureManagers)
            manager->ReleaseUnused();
        // The material atlases take the changed sampler states with new storage.
        for (TextureManager* manager : m_textureManagers)
            manager->RebuildAtlases();
        for (TextureManager* manager : m_textureManagers)
            manager->UpdateFrame();
    }
    if (m_spriteAtlas)
        m_spriteAtlas->ExpireUnused(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    if (m_tables)
        m_tables->LoadTextureDefinitions();
    RebuildNextProgram();
    m_resolution.ApplyPendingPercent();
    m_steps.Advance();
}

void Renderer::AddTextureManager(TextureManager* manager)
{
    if (!manager || std::find(m_textureManagers.begin(), m_textureManagers.end(), manager) != m_textureManagers.end())
        return;
    m_textureManagers.push_back(manager);
    // Its material atlases encode their settings from this renderer's material table, take the
    // layout chosen for the device and pack at the current Texturing level.
    manager->SetMaterialTable(&m_materials);
    manager->SetAtlasConfig(m_atlasConfig.ForMaterialAtlases());
    manager->SetTextureDetail(TextureMode());
}

void Renderer::RemoveTextureManager(TextureManager* manager)
{
    const auto found = std::find(m_textureManagers.begin(), m_textureManagers.end(), manager);
    if (found != m_textureManagers.end()) {
        ForgetMaterialTable(*manager);
        m_textureManagers.erase(found);
    }
    ForgetPostProcessTextures(manager);
}

void Renderer::ForgetMaterialTable(TextureManager& manager) const
{
    if (manager.GetMaterialTable() == &m_materials)
        manager.SetMaterialTable(nullptr);
}

void Renderer::RebuildNextProgram()
{
    auto& queue = m_programs.RebuildList();
    if (queue.empty()) {
        m_rebuildCursor = 0;
        return;
    }
    if (m_rebuildCursor < 0 || size_t(m_rebuildCursor) >= queue.size())
        m_rebuildCursor = 0;
    SharedPtr<CachedProgram>& variant = queue[size_t(m_rebuildCursor)];
    if (variant) {
        CachedProgram& cached = *variant;
        cached.ready = 0;
        bool built = false;
        // A failing compile is retried once; a variant that never compiles is given up so that
        // the rest of the queue still advances.
        for (int32_t attempt = 0; attempt < kRebuildAttempts && !built; ++attempt) {
            cached.program.Destroy();
            built = cached.program.CreateFromSourceString() && cached.program.ProgramState() == ShaderProgram::kReady;
        }
        if (built) {
            if (Capabilities().uniformBuffers) {
                for (uint32_t id = 0; id < kShaderEffectCount; ++id) {
                    if (cached.effects.Has(id))
                        m_effects->BindUniformBlocks(id, cached.program);
                }
            }
            cached.ready = 1;
        } else {
            ++m_failedRebuilds;
            Report(nullptr, __FILE__, __LINE__, "kiln: a queued program of kind %u failed to build and is skipped",
                   cached.kind);
        }
    }
    ++m_rebuildCursor;
    if (size_t(m_rebuildCursor) >= queue.size()) {
        queue.clear();
        m_rebuildCursor = 0;
    }
}

void Renderer::SetTargetSize(uint32_t width, uint32_t height)
{
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    FrameTargets::SurfaceSize(m_hasSurface ? &m_surface : nullptr, width, height, targetWidth, targetHeight);
    m_frameTargets.SetSize(targetWidth, targetHeight);
}

void Renderer::SetSurface(const TargetSurface* surface)
{
    m_hasSurface = surface != nullptr;
    m_surface = surface != nullptr ? *surface : TargetSurface {};
}

bool Renderer::CreateFrameTargets(int32_t requestedSamples)
{
    if (!m_frameTargets.Create(Capabilities(), m_sharedTargets, requestedSamples))
        return false;
    m_sampleCount = m_frameTargets.SampleCount();
    if (PassSet* passes = Passes())
        passes->ConnectFrameTargets(&m_frameTargets);
    return true;
}

void Renderer::ReleaseFrameTargets()
{
    if (PassSet* passes = Passes())
        passes->ConnectFrameTargets(nullptr);
    m_frameTargets.Release(m_sharedTargets);
}

const DeviceCapabilities& Renderer::Capabilities() const
{
    return RenderDevice::Get()->Caps();
}

ParticleDrawContext& Renderer::ParticleContext()
{
    // A context made before the shared geometry existed is made again once it does.
    if (!m_particleContext || (!m_particleContext->CanDraw() && Geometry() != nullptr)) {
        m_particleContext.reset();
        SharedGeometry* geometry = Geometry();
        ParticleGeometry* particles = geometry != nullptr ? &geometry->Particles() : nullptr;
        m_particleContext = std::make_unique<ParticleDrawContext>(
            particles != nullptr ? &particles->format : nullptr, particles != nullptr ? &particles->indexBuffer : nullptr,
            particles != nullptr ? &particles->vertexBuffers : nullptr,
            particles != nullptr ? &particles->draws[0] : nullptr);
        if (particles != nullptr) {
            m_particleContext->atlasTextureUnit = int32_t(particles->textureUnits[0]);
            m_particleContext->atlasSettingsTextureUnit = int32_t(particles->textureUnits[1]);
        }
        if (RenderDevice::Get() != nullptr)
            m_particleContext->Register();
    }
    return *m_particleContext;
}

int32_t Renderer::ReserveSamplerSlot(int32_t slot)
{
    if (slot < 0)
        return -1;
    const uint32_t unit = m_textureUnits.FindOrInsert(uint32_t(slot));
    return unit == SortedIdTable::kNoSlot ? -1 : int32_t(unit);
}

void Renderer::KeepAlive(const RenderTargetPtr& target)
{
    if (target)
        target->KeepAliveIn(m_context);
}

RenderTargetPtr Renderer::AcquireRenderTarget(const char* name, uint32_t target, uint32_t width, uint32_t height,
                                              uint32_t colourFormat, uint32_t depthFormat)
{
    TextureDesc colour;
    colour.width = width;
    colour.height = height;
    colour.format = colourFormat;
    TextureDesc depth;
    depth.width = width;
    depth.height = height;
    depth.format = depthFormat;
    return m_sharedTargets.Acquire(name, target, colour, colourFormat != 0 ? 1 : 0, depth);
}

void Renderer::MainContextSize(int32_t& width, int32_t& height) const
{
    width = m_context.Width();
    height = m_context.Height();
}

bool Renderer::AllocateShadowAtlas(int32_t /*atlasSize*/, const SunlightShadowSettings& settings)
{
    if (!m_shadowAtlas)
        m_shadowAtlas = std::make_unique<ShadowMapAtlas>(&m_sharedTargets, Capabilities(), &m_workers);
    return m_shadowAtlas->ApplySettings(settings);
}

bool Renderer::ApplyPointLightShadowLevel(int32_t level)
{
    if (!m_pointLightAtlas)
        m_pointLightAtlas = std::make_unique<PointLightShadowAtlas>(&m_sharedTargets, Capabilities());
    const bool made = m_pointLightAtlas->ApplyLevel(level) && m_pointLightAtlas->Target();
    auto& effect = m_effects->EffectAs<PointLightShadowsEffect>(kEffectPointLightShadows);
    effect.atlasTexture = made ? m_pointLightAtlas->Target()->GetDepthTexture() : nullptr;
    return made && effect.atlasTexture != nullptr;
}

GpuTexture* Renderer::ShadowAtlasTexture()
{
    return m_shadowAtlas ? m_shadowAtlas->ShadowTexture() : nullptr;
}

bool Renderer::GetSpriteFrame(SpriteCache& sprites, SpriteFrame& out, int32_t spriteId, int32_t frameIndex)
{
    const SharedPtr<SharedSprite> sprite = sprites.Load(spriteId, true);
    if (!sprite || frameIndex < 0 || size_t(frameIndex) >= sprite->frames.size())
        return false;
    out = sprite->frames[size_t(frameIndex)];
    return true;
}

} // namespace hvn
