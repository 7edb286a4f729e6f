/*
 * Keeps the list of live scenes with the index of the current one, and routes device events,
 * brightness changes and settings overrides to them. AddScene is the one path that fills the list:
 * it empties what was there, builds the new scene from the stored services, makes it current and
 * then applies the brightness. Brightness changes and taken overrides do not redraw anything
 * themselves; they raise environmentRefresh for a later environment update. The staging-buffer
 * code at the end runs at construction and again in phase 1 of a device reset, and each time the
 * device's capabilities are asked first.
 */
#include "scene/SceneManager.h"

#include "core/HeapShared.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "scene/SceneEntity.h"
#include "scene/SceneSettingsOverride.h"
#include "settings/GraphicsSettings.h"

#include <GL/glew.h>

#include <array>
#include <cmath>

namespace hvn {

namespace {

struct UploadBufferGroup {
    int32_t count;
    uint32_t size;
};

// The staging buffers texture streaming asks for most: 512 x 512 RGBA, 576 x 576 RGBA, 1024 x
// 1024 RGBA and the mip chains of the larger atlases.
constexpr std::array<UploadBufferGroup, 6> kUploadBufferGroups {{
    {70, 262144},
    {40, 331776},
    {3, 1048576},
    {2, 1183744},
    {2, 1327104},
    {1, 4734976},
}};

// An initialised device: one with a live main context.
bool DeviceInitialised()
{
    RenderDevice* device = RenderDevice::Get();
    // The probe state is tested before the context is asked for, so an unprobed device counts as
    // not initialised.
    if (device == nullptr || !device->IsProbed())
        return false;
    RenderContext* main = device->MainContext();
    return main != nullptr && main->IsLive();
}

} // namespace

SceneManager::SceneManager(const Services& services)
    : GpuResource(GpuResourceKind::Device)
    , m_services(services)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
    if (DeviceTakesPixelUploadBuffers())
        PrewarmPixelUploadBuffers();
    m_texture = GpuTexture::MakeShared2D("SceneManager");
}

SceneManager::~SceneManager()
{
    // Must come before ResetScenes, which clears the list this call walks; afterwards no scene
    // would be left to reach.
    ReleaseGLObjects();
    ResetScenes();
    lightingCache.Clear();
    m_texture.Reset();
    m_scenes.clear();
    m_scenes.shrink_to_fit();
}

void SceneManager::ReleaseGLObjects()
{
    for (const SceneRef& scene : m_scenes) {
        // An entry is empty when its allocation failed in AddScene.
        if (scene)
            scene->ReleaseGLObjects();
    }
}

void SceneManager::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseGLObjects();
    else if (phase == 1 && DeviceTakesPixelUploadBuffers())
        PrewarmPixelUploadBuffers();
}

bool SceneManager::HasChangedTile(const Vector3f& a, const Vector3f& b) const
{
    // Integer conversion truncates toward zero: -0.5 and 0.5 lie on the same tile.
    if (int64_t(a.x / 512.0f) != int64_t(b.x / 512.0f) || int64_t(a.z / 512.0f) != int64_t(b.z / 512.0f))
        return true;
    // Height counts in steps of 256, half the horizontal 512. Moving from y 250 to 260 goes from 0
    // to 1 and is a change, while the same move in x stays at 0.
    return int64_t(a.y / 256.0f) != int64_t(b.y / 256.0f);
}

namespace {

// The answer without a current scene. Made before any code runs, not on the first call: a guarded
// local would make every caller check the guard.
constinit const SceneRef kNoScene {};

} // namespace

const SceneRef& SceneManager::GetCurrentScene() const
{
    // The index is -1 after a reset. The reference returned below points into the vector, so it
    // does not survive the next reset or creation.
    if (m_currentIndex < 0 || size_t(m_currentIndex) >= m_scenes.size())
        return kNoScene;
    return m_scenes[size_t(m_currentIndex)];
}

const SceneRef& SceneManager::CreateScene(const SharedPtr<SceneMapSource>& mapSource, int32_t minSquareX,
                                          int32_t minSquareZ, int32_t maxSquareX, int32_t maxSquareZ)
{
    return AddScene(kDefaultSceneKind, mapSource, minSquareX, minSquareZ, maxSquareX, maxSquareZ, {});
}

const SceneRef& SceneManager::AddScene(int32_t kind, const SharedPtr<SceneMapSource>& mapSource, int32_t minSquareX,
                                       int32_t minSquareZ, int32_t maxSquareX, int32_t maxSquareZ,
                                       const SharedPtr<RegionZoneGrid>& regionGrid)
{
    // Leaves the list empty, so the index taken next is 0.
    ResetScenes();
    const size_t index = m_scenes.size();
    SceneSetup setup;
    setup.manager = this;
    setup.renderer = m_services.renderer;
    setup.archiveStore = m_services.archiveStore;
    setup.definitions = m_services.definitions;
    setup.variables = m_services.variables;
    setup.assetRequests = m_services.assetRequests;
    setup.mapSource = mapSource;
    setup.kind = kind;
    setup.minSquareX = minSquareX;
    setup.minSquareZ = minSquareZ;
    setup.maxSquareX = maxSquareX;
    setup.maxSquareZ = maxSquareZ;
    setup.regionGrid = regionGrid;
    setup.renderStateFactory = m_services.renderStateFactory;
    // A failed allocation leaves an empty reference as the current entry.
    m_scenes.push_back(MakeHeapShared<Scene>(setup));
    // These services are assigned after construction, so the Scene constructor cannot rely on
    // them.
    if (m_scenes.back()) {
        m_scenes.back()->squareServices.environments = m_services.environments;
        m_scenes.back()->squareServices.sceneryModels = m_services.sceneryModels;
        m_scenes.back()->squareServices.variables = m_services.sceneryVariables;
    }
    m_currentIndex = int32_t(index);

    // Has to follow the index assignment, because ApplyBrightness works on whatever
    // GetCurrentScene returns.
    if (m_graphicsSettings != nullptr)
        ApplyBrightness(m_graphicsSettings->Brightness().GetValueInt());
    return m_scenes.back();
}

void SceneManager::SetGraphicsSettings(GraphicsSettings* settings)
{
    // The previous settings object must still be alive here. Clearing before installing also keeps
    // the hook in place when the same object is set again.
    if (m_graphicsSettings != nullptr)
        m_graphicsSettings->Brightness().InstallApplyHook({});
    m_graphicsSettings = settings;
    if (settings != nullptr)
        settings->Brightness().InstallApplyHook([self = std::weak_ptr<SceneManager*>(m_self)](int32_t value) {
            // The lock fails once the manager and its m_self are gone, so a late brightness change
            // is ignored.
            if (const std::shared_ptr<SceneManager*> manager = self.lock())
                (*manager)->ApplyBrightness(value);
        });
}

void SceneManager::ApplyBrightness(int32_t value)
{
    Scene* scene = GetCurrentScene().Get();
    if (scene == nullptr)
        return;
    // A value of 2 is neutral: 0 gives -0.5 and 4 gives 0.5.
    scene->brightnessOffset = float(value - 2) * 0.25f;
    scene->currentEnvironment.Reset();
    environmentRefresh = 1;
}

void SceneManager::SetPendingOverride(std::unique_ptr<SceneSettingsOverride> record)
{
    m_pendingOverride = std::move(record);
    // The flag, not the pointer, marks something as pending, so a null record also counts and
    // removes the active override when taken.
    overridePending = 1;
}

bool SceneManager::TakePendingOverride()
{
    if (overridePending == 0)
        return false;
    overridePending = 0;
    m_activeOverride = std::move(m_pendingOverride);
    if (m_activeOverride && m_activeOverride->Empty())
        m_activeOverride.reset();
    environmentRefresh = 1;
    return true;
}

void SceneManager::ResetScenes()
{
    // A hook must not add hooks, since growing the vector would invalidate this loop, nor call
    // ResetScenes, which would recurse.
    for (const std::function<void()>& hook : m_resetHooks)
        hook();
    for (const SceneRef& scene : m_scenes) {
        if (scene)
            scene->Empty();
    }
    m_scenes.clear();
    m_currentIndex = -1;
    m_secondIndex = -1;
    m_thirdIndex = -1;
    m_resetWord = 0;
}

bool SceneManager::DeviceTakesPixelUploadBuffers()
{
    RenderDevice* device = RenderDevice::Get();
    if (device == nullptr)
        return false;
    const DeviceCapabilities& caps = device->Caps();
    return caps.pixelBufferObjects && (caps.s3tc || caps.etc2);
}

void SceneManager::PrewarmPixelUploadBuffers()
{
    for (const UploadBufferGroup& group : kUploadBufferGroups) {
        // Checked again for each group, not for each buffer.
        if (!DeviceInitialised())
            return;
        for (int32_t i = 0; i < group.count; ++i) {
            GpuBuffer buffer;
            if (!PixelUnpackBufferPool::Acquire(buffer, group.size))
                continue;
            // A failed map still recycles the buffer: the pool checks what it files.
            (void)buffer.Map(GL_PIXEL_UNPACK_BUFFER, GL_STATIC_DRAW, GL_STREAM_DRAW, BufferMapMode::Unsynchronized, 0,
                             group.size);
            (void)buffer.Unmap(GL_PIXEL_UNPACK_BUFFER);
            buffer.Recycle();
        }
    }
}

} // namespace hvn
