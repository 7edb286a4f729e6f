#pragma once

#include "core/DisplayScale.h"
#include "core/SharedPtr.h"
#include "core/ThreadPool.h"
#include "gl/DeviceListener.h"
#include "gl/GpuResource.h"
#include "gl/RenderTargetSet.h"
#include "renderer/FrameTargets.h"
#include "renderer/PartGroups.h"
#include "textures/MaterialRecord.h"
#include "renderer/RenderJobSet.h"
#include "renderer/RenderStepList.h"
#include "renderer/RenderResolution.h"
#include "renderer/RendererMember.h"
#include "renderer/passes/DrawableSet.h"
#include "renderer/sky/ActiveSkyBox.h"
#include "core/SortedIdTable.h"
#include "renderer/TextureAtlasConfig.h"
#include "shaders/FullScreenPassStates.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/ShaderProgramCache.h"
#include "shaders/SkyBoxTable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvn {

struct ArchiveHandle;
class Canvas2D;
struct CubeMapCrossFade;
class GpuTexture;
class InstanceBufferHolder;
struct ClipRect;
class MeshPartDrawer;
class ParticleDrawContext;
class QuadBatchDrawer;
class TerrainDrawContext;
class StaticLayoutHolder;
class WaterDrawContext;
class SharedGeometry;
class PassSet;
struct PostProcessEffectSet;
class PostProcessStage;
class PointLightShadowAtlas;
class ShadowMapAtlas;
class RenderContext;
class ShaderEffectRegistry;
class SpriteAtlas;
class SpriteCache;
struct SpriteFrame;
class StaticTableLoader;
class StaticTableSource;
class TextureGroupSource;
class TextureManager;
class TextureCube;

// The one 3D renderer of the client: it owns the shader effects and the program cache, the
// shared render-target set "GlobalRTManager", the frame targets and the render resolution with
// the interface's display scale, the 2D canvas with its clip rectangle, the slot tables of
// texture units and uniform-block binding points, and the "ImmediateTP" worker pool. It hears
// of device loss and restoration, window resizes and the end of every frame through the device.
//
// Created, used and destroyed on the main thread with the main render context current.
class Renderer final : public GpuResource, public DeviceListener, public ShaderEffectHost,
                       private RenderResolution::Owner {
public:
    // Rebuild attempts of one queued program before it is given up until the next reset.
    static constexpr int32_t kRebuildAttempts = 2;

    // Builds the renderer and its members over the device's main context, starts "ImmediateTP"
    // and waits until each worker has run a job. Null without a device or main context.
    [[nodiscard]] static std::unique_ptr<Renderer> Create();
    ~Renderer() override;

    // Sizes the frame targets to the main context, builds them and opens the program cache's
    // store "ShaderManager" in `storeFolder` (an empty folder opens none). The store is opened
    // whatever the targets did; false when the targets could not be built.
    [[nodiscard]] bool Start(const std::string& storeFolder);

    // ---- Device notices
    void ReleaseGLObjects() override;
    // 0: the device was lost; 1: it was restored; other values change nothing.
    void OnDeviceReset(int32_t phase) override;
    // Rebuilds the frame targets for the main context's size times the render scale.
    void OnWindowResize(int32_t width, int32_t height) override;
    // Once per frame: ages the canvas's streams and index buffers and keeps "ForwardLighting"
    // drawing against the G-buffer's current depth.
    void ReleaseRetiredResources();
    void OnFrame() override { ReleaseRetiredResources(); }
    // Once per frame: advances the material and texture-definition tables while they are not
    // loaded, refreshes the texture managers when asked, lets the interface atlas give back the
    // placements nobody holds, rebuilds at most one queued program, applies a pending
    // render-scale percentage and runs the next render step while they are switched on.
    void Update();

    // ---- Textures
    // The texture managers the upkeep refreshes, in the order they were added (not owned; each
    // outlives the renderer or is removed first). Null and repeats are ignored. An added manager
    // reads the renderer's material table (until it is removed), takes the
    // atlas layout chosen for the device for its new material atlases, and follows the Texturing
    // level: the upkeep rebuilds its atlases when the level changes.
    void AddTextureManager(TextureManager* manager);
    void RemoveTextureManager(TextureManager* manager);
    [[nodiscard]] const std::vector<TextureManager*>& TextureManagers() const { return m_textureManagers; }
    // The next Update drops the textures nobody holds from every texture manager, rebuilds its
    // material atlases (their sampler states), then runs each manager's frame step (a texture
    // setting changed).
    void RequestTextureRefresh() { m_textureRefresh = 1; }
    [[nodiscard]] bool IsTextureRefreshPending() const { return m_textureRefresh != 0; }
    // The interface atlas whose unused placements the upkeep expires (not owned; null for none).
    // A lost device and the renderer's end reset it (its pages held the old context's textures);
    // the restore attaches it again to `sprites` (not owned, outlives the attachment), or with no
    // loader when none is given, and its pending entries are placed anew.
    void SetSpriteAtlas(SpriteAtlas* atlas, TextureGroupSource* sprites = nullptr)
    {
        m_spriteAtlas = atlas;
        m_spriteSource = atlas != nullptr ? sprites : nullptr;
    }
    [[nodiscard]] SpriteAtlas* GetSpriteAtlas() const { return m_spriteAtlas; }

    // ---- Static tables
    // The source and the two archives the material table and the process-wide texture-definition
    // table load from; until they are attached, or with a null handle, that table stays unloaded.
    // The handles are not owned and outlive the renderer.
    void AttachStaticTables(std::unique_ptr<StaticTableSource> source, ArchiveHandle* materialArchive,
                            ArchiveHandle* textureDefinitionArchive);
    // Both tables loaded: models and map squares may be built.
    [[nodiscard]] bool AreStaticTablesLoaded() const;
    [[nodiscard]] const MaterialTable& Materials() const { return m_materials; }

    // ---- Model part groups
    // The material states by which parts of a model are grouped for building.
    [[nodiscard]] MaterialStateSet& PartMaterialStates() { return m_partMaterialStates; }
    // The index of the group of `handles` that takes `part` (a new group when none does), by the
    // renderer's material states. The thread that owns the handles.
    [[nodiscard]] uint32_t FindOrAddPartGroup(PartGroupHandles& handles, const GroupedPart& part) const
    {
        return hvn::FindOrAddPartGroup(m_partMaterialStates, handles, part);
    }

    // ---- Instance buffers
    // The per-frame vertex buffers of the renderer's modules, aged once per frame through the
    // device's frame notice.
    [[nodiscard]] InstanceBufferHolder& InstanceBuffers() { return *m_instanceBuffers; }

    // ---- Parts other subsystems supply
    // Installs `member` in `slot`, destroying the one it replaces (null empties the slot).
    void SetMember(RendererSlot slot, std::unique_ptr<RendererMember> member);
    [[nodiscard]] RendererMember* Member(RendererSlot slot) const { return m_members[size_t(slot)].get(); }

    // ---- Shared geometry
    // Builds the texture units, vertex formats, buffers and read-backs of the world geometry
    // drawn outside the renderer into the shared-geometry slot (installing the member first when
    // the slot is empty). A device restore builds them again through the slot. True when every
    // GPU object was made; what failed is left empty and the rest is still built.
    [[nodiscard]] bool CreateSharedGeometry();
    // Releases them and takes their formats out of the layout registry; the member stays.
    void ReleaseSharedGeometry();
    // Null until CreateSharedGeometry installed it (or another member holds the slot).
    [[nodiscard]] SharedGeometry* Geometry() const;

    // ---- Passes
    // Builds the ten passes into the pass-set slot (a set already there is replaced).
    void CreatePasses();
    // Null until CreatePasses.
    [[nodiscard]] PassSet* Passes() const;

    // ---- Post-processing
    // Builds the chain's side (quad, luminance measurement, programs, stack of looks with the
    // default look) into the chain slot, and five new effects into the effects and tone-map
    // slots, replacing earlier ones. Run once the frame targets exist; a device restore rebuilds
    // the programs through the slots. True when every program was built; what failed is still
    // made and chained.
    [[nodiscard]] bool CreatePostProcessing();
    // Null until CreatePostProcessing (or when another member holds the slot).
    [[nodiscard]] PostProcessStage* PostProcessing() const;
    [[nodiscard]] PostProcessEffectSet* PostProcessEffects() const;

    // ---- Frame targets
    // Stores the frame-target size for a window of width × height, after the main surface's
    // rules when one is set.
    void SetTargetSize(uint32_t width, uint32_t height);
    // The main surface's rules on the target size; null for none. Applies from the next size.
    void SetSurface(const TargetSurface* surface);
    [[nodiscard]] bool CreateFrameTargets(int32_t requestedSamples);
    void ReleaseFrameTargets() override;
    [[nodiscard]] const FrameTargets& Targets() const { return m_frameTargets; }
    [[nodiscard]] int32_t SampleCount() const { return m_sampleCount; }

    // The lookup other subsystems are handed for a sprite's frame: the sprite by id through
    // the cache (its map first), then frame `frameIndex` copied into `out` (size and atlas
    // entry). False, with `out` untouched, for id -1, a sprite that cannot be loaded yet and an
    // index outside the sprite's frames. Main thread only.
    [[nodiscard]] static bool GetSpriteFrame(SpriteCache& sprites, SpriteFrame& out, int32_t spriteId,
                                             int32_t frameIndex);

    // ---- Members
    [[nodiscard]] Canvas2D& Canvas() { return *m_canvas; }
    [[nodiscard]] ClipRect& Clip() { return *m_clip; }
    [[nodiscard]] DisplayScale& GetDisplayScale() { return m_displayScale; }
    [[nodiscard]] const DisplayScale& GetDisplayScale() const { return m_displayScale; }
    [[nodiscard]] RenderResolution& Resolution() { return m_resolution; }
    [[nodiscard]] ShaderEffectRegistry& Effects() { return *m_effects; }
    [[nodiscard]] ShaderProgramCache& Programs() { return m_programs; }
    [[nodiscard]] RenderTargetSet& SharedTargets() { return m_sharedTargets; }
    [[nodiscard]] SortedIdTable& TextureUnits() { return m_textureUnits; }
    [[nodiscard]] SortedIdTable& BindingPoints() { return m_bindingPoints; }
    [[nodiscard]] ThreadPool& Workers() { return m_workers; }
    [[nodiscard]] RenderJobSet& Jobs() { return m_jobs; }
    // Work spread over frames, one step in each Update while switched on.
    [[nodiscard]] RenderStepList& Steps() { return m_steps; }
    // Null until a shadow quality made it.
    [[nodiscard]] ShadowMapAtlas* ShadowAtlas() const { return m_shadowAtlas.get(); }
    // The point-light shadow atlas; null until ApplyPointLightShadowLevel made it. The settings
    // never switch the point-light shadow effect on, so only a view that sets it itself draws
    // into this atlas.
    [[nodiscard]] PointLightShadowAtlas* PointLightAtlas() const { return m_pointLightAtlas.get(); }
    // Makes the atlas (or remakes its grid and target) for a point-light shadow level and hands
    // its depth texture to the point-light shadow effect object; false, with the effect object
    // given no texture, when no target results.
    [[nodiscard]] bool ApplyPointLightShadowLevel(int32_t level);
    // The blend, raster and depth-stencil states of full-screen passes.
    [[nodiscard]] const FullScreenPassStates& PassStates() const { return m_passStates; }
    [[nodiscard]] const TextureAtlasConfig& AtlasConfig() const { return m_atlasConfig; }
    // The drawers of the render items of model parts, one per item class, living as long as the
    // renderer.
    [[nodiscard]] MeshPartDrawer& MeshDrawer() { return *m_meshPartDrawer; }
    [[nodiscard]] QuadBatchDrawer& QuadDrawer() { return *m_quadBatchDrawer; }
    // What terrain and particle items draw through. The particle context is made on first use,
    // over the shared particle format and quad indices once the shared geometry exists.
    [[nodiscard]] TerrainDrawContext& TerrainContext() { return *m_terrainContext; }
    // The sky boxes drawn this frame, and whether sky -1 is being drawn (the scene views set them,
    // the forward pass reads them).
    [[nodiscard]] SkyBoxFrame& SkyFrame() { return m_skyFrame; }
    // The drawable sets views share by id (a scene takes id -1).
    [[nodiscard]] DrawableSetRegistry& DrawableSets() { return m_drawableSets; }
    [[nodiscard]] ParticleDrawContext& ParticleContext();
    // Keeps the terrain's two vertex formats registered while the renderer lives.
    [[nodiscard]] const StaticLayoutHolder& TerrainLayouts() const { return *m_terrainLayouts; }
    // The second holder: the water format, registered from construction to destruction. The
    // shared geometry names the same format, so a device loss takes its entry out with the
    // shared geometry's layouts and the restore puts it back.
    [[nodiscard]] const StaticLayoutHolder& WaterLayouts() const { return *m_waterLayouts; }
    // What water items draw through.
    [[nodiscard]] WaterDrawContext& WaterContext() { return *m_waterContext; }
    // The caustics targets ("CausticsInteger", "CausticsFloat", "CausticsCompute"); empty while
    // caustics are off.
    [[nodiscard]] const std::array<RenderTargetPtr, 3>& CausticsTargets() const { return m_causticsTargets; }
    // Queued programs given up after their rebuild attempts failed.
    [[nodiscard]] uint32_t FailedRebuilds() const { return m_failedRebuilds; }
    // Counts the frames ended (ReleaseRetiredResources); the occlusion passes date their depth
    // images and visibility frames by it. Wraps after 2^32 frames.
    [[nodiscard]] uint32_t FrameNumber() const { return m_frameNumber; }

    // ---- What the shader effects need of the renderer
    [[nodiscard]] const DeviceCapabilities& Capabilities() const override;
    [[nodiscard]] int32_t ReserveSamplerSlot(int32_t slot) override;
    void KeepAlive(const RenderTargetPtr& target) override;
    [[nodiscard]] RenderTargetPtr AcquireRenderTarget(const char* name, uint32_t target, uint32_t width,
                                                      uint32_t height, uint32_t colourFormat,
                                                      uint32_t depthFormat) override;
    void MainContextSize(int32_t& width, int32_t& height) const override;
    [[nodiscard]] SkyBoxTable& SkyBoxes() override { return m_skyBoxes; }
    // The volumetric programs and dither texture live in the volumetric effect
    // (RendererVolumetrics.cpp); the caustics targets in RendererCaustics.cpp.
    [[nodiscard]] bool AllocateShadowAtlas(int32_t atlasSize, const SunlightShadowSettings& settings) override;
    [[nodiscard]] GpuTexture* ShadowAtlasTexture() override;
    void ReleaseCausticsTechnique() override;
    [[nodiscard]] bool CreateCausticsTechnique(int32_t width, int32_t height) override;
    [[nodiscard]] bool CreateDitherTexture(int32_t size, const uint8_t* texels) override;
    [[nodiscard]] bool BuildVolumetricPrograms(int32_t ditherSize) override;
    void ReleaseVolumetricPrograms() override;
    void ReleaseVolumetricResources() override;
    // The blend quad ("aPos", "aTexCoord"; 80 bytes) of the environment cube's cross-fade.
    [[nodiscard]] bool CreateEnvironmentResources() override;
    void ReleaseEnvironmentResources() override;

    // ---- The environment cube map (RendererEnvironment.cpp)
    // What one environment update asks of the cube blend.
    struct EnvironmentCubeStep {
        // Set when the environment's wanted cube is not the one it holds: the fade restarts
        // towards `incoming` (empty while its image loads).
        bool restart = false;
        SharedPtr<GpuTexture> incoming;
        // The colour the blend cube is cleared to while no two cubes can be mixed (the fog's).
        std::array<float, 4> clearColour {};
    };
    // One frame of the cross-fade at `nowMs` (frame clock), for an environment update while
    // GLOBAL_ENVIRONMENTMAPPING is requested: restarts the fade when asked, clears the blend
    // cube when nothing defined is in it, and with TRANSITIONS requested settles a finished
    // fade or draws the running one's mix into all six faces; then points the environment
    // effect at the cube draws sample and its parameters at that cube's mip levels. Main thread.
    void BlendEnvironmentCubes(const EnvironmentCubeStep& step, uint64_t nowMs);
    // A cube texture by id: empty while its image loads (the texture manager's cube lookup).
    using CubeFetch = std::function<SharedPtr<GpuTexture>(int32_t id)>;
    // The whole blend step for an environment whose record names `environmentTextureId` (-1
    // none, and no record at all is -1 too): the wanted cube is that id, else `defaultId` (-1
    // when the registry has none), whose cube is fetched once and held; while the held cube is
    // empty or another id's, it is dropped and fetched again and the fade restarts towards it.
    // Then BlendEnvironmentCubes. Main thread.
    void StepEnvironmentCube(int32_t environmentTextureId, int32_t defaultId, const CubeFetch& fetch,
                             const std::array<float, 4>& clearColour, uint64_t nowMs);
    [[nodiscard]] CubeMapCrossFade& EnvironmentFade();

    // ---- Scene capture and the scene manager
    // Set while the 360-degree scene capture runs.
    void SetCaptureFrames(bool on) { m_captureFrames = on; }
    [[nodiscard]] bool CaptureFrames() const { return m_captureFrames; }
    // The texture the scene capture renders into; it becomes a cube map while the capture is on.
    [[nodiscard]] const SharedPtr<TextureCube>& CaptureTexture() const { return m_captureTexture; }
    // The scene manager's device listener (not owned; null until start-up hands it over, and
    // taken back before the scene manager goes).
    void SetSceneListener(DeviceListener* listener) { m_sceneListener = listener; }
    [[nodiscard]] DeviceListener* SceneListener() const { return m_sceneListener; }

private:
    explicit Renderer(RenderContext& context);

    bool RebuildFrameTargets() override { return CreateFrameTargets(m_sampleCount); }
    void ReleaseDeviceResources();
    void CallMember(RendererSlot slot, void (RendererMember::*call)());
    // The stack of looks stops loading remap tables through a manager that leaves.
    void ForgetPostProcessTextures(const TextureManager* manager);
    void ForgetMaterialTable(TextureManager& manager) const;
    // One step of the queued program rebuild.
    void RebuildNextProgram();
    struct EnvironmentState;
    // Made on first use.
    [[nodiscard]] EnvironmentState& Environment() { return m_environment ? *m_environment : MakeEnvironment(); }
    [[nodiscard]] EnvironmentState& MakeEnvironment();
    // Clears the six faces of the blend cube `cube` (the first colour texture of `target`, null
    // for none) to the environment's clear colour.
    void ClearEnvironmentFaces(EnvironmentState& state, FrameBuffer* target, const GpuTexture* cube);
    // Draws the mix of the two cubes at `lerp` into the six faces, then their mip chain.
    void DrawEnvironmentBlend(EnvironmentState& state, FrameBuffer* target, GpuTexture* cube, float lerp);
    // BlendEnvironmentCubes on the environment state it is handed, with the step's parts.
    void BlendEnvironmentCubes(EnvironmentState& state, bool restart, const SharedPtr<GpuTexture>& incoming,
                               const std::array<float, 4>& clearColour, uint64_t nowMs);

    RenderContext& m_context;
    std::unique_ptr<ShaderEffectRegistry> m_effects;
    ShaderProgramCache m_programs;
    RenderTargetSet m_sharedTargets;
    SortedIdTable m_textureUnits;
    SortedIdTable m_bindingPoints;
    DisplayScale m_displayScale;
    RenderResolution m_resolution;
    // Held apart so that this header does not bring the canvas types to its includers.
    std::unique_ptr<ClipRect> m_clip;
    std::unique_ptr<Canvas2D> m_canvas;
    std::unique_ptr<MeshPartDrawer> m_meshPartDrawer;
    std::unique_ptr<QuadBatchDrawer> m_quadBatchDrawer;
    std::unique_ptr<StaticLayoutHolder> m_terrainLayouts;
    std::unique_ptr<StaticLayoutHolder> m_waterLayouts;
    std::unique_ptr<TerrainDrawContext> m_terrainContext;
    std::unique_ptr<WaterDrawContext> m_waterContext;
    std::array<RenderTargetPtr, 3> m_causticsTargets;
    std::unique_ptr<ParticleDrawContext> m_particleContext;
    SkyBoxTable m_skyBoxes;
    SkyBoxFrame m_skyFrame;
    DrawableSetRegistry m_drawableSets;
    FrameTargets m_frameTargets;
    FullScreenPassStates m_passStates;
    TextureAtlasConfig m_atlasConfig;
    MaterialTable m_materials;
    MaterialStateSet m_partMaterialStates;
    std::unique_ptr<InstanceBufferHolder> m_instanceBuffers;
    std::unique_ptr<StaticTableSource> m_tableSource;
    std::unique_ptr<StaticTableLoader> m_tables;
    std::array<std::unique_ptr<RendererMember>, kRendererSlotCount> m_members;
    int32_t m_sampleCount = 1;
    bool m_hasSurface = false;
    TargetSurface m_surface;
    int32_t m_rebuildCursor = 0;
    uint8_t m_textureRefresh = 0;
    std::vector<TextureManager*> m_textureManagers;
    SpriteAtlas* m_spriteAtlas = nullptr;
    TextureGroupSource* m_spriteSource = nullptr;
    uint32_t m_failedRebuilds = 0;
    uint32_t m_frameNumber = 0;
    ThreadPool m_workers;
    // After the pool, so that its items go before the workers that may run them.
    RenderJobSet m_jobs;
    RenderStepList m_steps;
    // The sun's shadow atlas, made by the first shadow quality applied; after the pool, so that
    // its cascades wait for their grid jobs before the workers stop.
    std::unique_ptr<ShadowMapAtlas> m_shadowAtlas;
    std::unique_ptr<PointLightShadowAtlas> m_pointLightAtlas;
    SharedPtr<TextureCube> m_captureTexture;
    DeviceListener* m_sceneListener = nullptr;
    bool m_captureFrames = false;
    // The environment cube's cross-fade and blend quad, made on first use.
    std::unique_ptr<EnvironmentState> m_environment;
};

} // namespace hvn
