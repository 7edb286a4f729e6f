// The scene manager's part of start-up: it is built once the renderer exists.
#include "app/KilnApp.h"

#include "app/AppCharacterModels.h"
#include "app/AppSceneryServices.h"
#include "app/AppSystemRecord.h"
#include "app/AppWorldEffects.h"
#include "gl/RenderDevice.h"

#include "handlers/DestinationMarkers.h"
#include "handlers/HandlerContext.h"
#include "renderer/HalfSizeSceneTarget.h"
#include "renderer/water/WaterEnvironmentRequester.h"
#include "renderer/Renderer.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "scene/SceneManager.h"
#include "scene/TileEntityRegistry.h"

#include <memory>
#include <utility>

namespace hvn {

void KilnApp::CreateSceneManager()
{
    SceneManager::Services services;
    services.archiveStore = m_subsystems.archiveStore.get();
    services.definitions = m_subsystems.definitions.get();
    services.variables = m_subsystems.varStore.get();
    services.assetRequests = m_subsystems.assetQueue.get();
    services.renderer = m_subsystems.renderer.get();
    services.environments = m_subsystems.waterEnvironments.get();
    services.renderStateFactory = SceneRenderState::Factory();
    // The scenery source of an earlier manager stays until that manager and its scenes are gone.
    std::unique_ptr<AppSceneryServices> previousScenery;
    if (!m_subsystems.sceneryServices || m_subsystems.sceneryServices->BuiltFor() != m_subsystems.renderer.get())
        previousScenery = std::exchange(m_subsystems.sceneryServices, AppSceneryServices::Create(m_subsystems));
    if (m_subsystems.sceneryServices) {
        services.sceneryModels = &m_subsystems.sceneryServices->Models();
        services.sceneryVariables = m_subsystems.sceneryServices->Variables();
    }
    if (!m_subsystems.characterModels || m_subsystems.characterModels->BuiltFor() != m_subsystems.renderer.get()) {
        // Characters made with an earlier set still point at it.
        if (m_subsystems.characterModels)
            m_subsystems.retiredCharacterModels.push_back(std::move(m_subsystems.characterModels));
        m_subsystems.characterModels = AppCharacterModels::Create(m_subsystems);
    }
    if (!m_subsystems.worldEffects || m_subsystems.worldEffects->BuiltFor() != m_subsystems.characterModels.get()) {
        // The effects of an earlier set stand on the older manager's scenes: they go first, and
        // the messages reach the new set from PointRegistriesAtScenes on.
        if (m_subsystems.worldEffects)
            m_subsystems.worldEffects->Clear();
        if (m_subsystems.handlerContext) {
            m_subsystems.handlerContext->effects = nullptr;
            m_subsystems.handlerContext->pathEffects = nullptr;
        }
        m_subsystems.worldEffects = AppWorldEffects::Create(m_subsystems, WorldEntityViews());
    }
    auto made = std::make_unique<SceneManager>(services);
    made->SetGraphicsSettings(m_subsystems.graphicsSettings.get());
    // No destination marker outlives the scene whose root it hangs under.
    made->AddResetHook([this] {
        if (DestinationMarkers* markers = GetDestinationMarkers())
            markers->ClearMarkers();
        // Nor any spot effect or projectile.
        if (m_subsystems.worldEffects)
            m_subsystems.worldEffects->Clear();
    });
    if (Renderer* renderer = m_subsystems.renderer.get())
        made->SetHalfSizeTarget(std::make_shared<HalfSizeSceneTarget>(renderer->CaptureTexture()));
    // The new manager is installed before an older one goes (emptying its scenes as it goes).
    // The stacks of the tiles stand on nodes of the older manager's scenes: they go with it.
    if (TileEntityRegistry* stacks = GetTileEntityRegistry())
        stacks->Clear();
    std::unique_ptr<SceneManager> previous = std::exchange(m_subsystems.sceneManager, std::move(made));
    PointRegistriesAtScenes();
    if (Renderer* renderer = m_subsystems.renderer.get())
        renderer->SetSceneListener(m_subsystems.sceneManager.get());
    previous.reset();
    previousScenery.reset();
}

void KilnApp::CreateSystemRecord()
{
    auto record = std::make_unique<AppSystemRecord>();
    const RenderDevice* device = RenderDevice::Get();
    static const SystemInfo none;
    FillSystemRecord(*record, m_systemInfo != nullptr ? *m_systemInfo : none,
                     device != nullptr && device->IsProbed() ? &device->Caps() : nullptr);
    m_subsystems.systemRecord = std::move(record);
}

} // namespace hvn
