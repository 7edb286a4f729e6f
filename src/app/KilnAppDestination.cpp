// The player's destination: the minimap's flag and the markers in the world.
#include "app/KilnApp.h"

#include "app/AppCharacterModels.h"
#include "app/AppMarkerServices.h"
#include "app/AppWorldEntityViews.h"
#include "core/Clock.h"
#include "handlers/DestinationMarkers.h"
#include "handlers/HandlerContext.h"
#include "models/requests/DefinitionModels.h"
#include "scene/SceneManager.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/MenuEntry.h"
#include "vars/ComponentIndex.h"

#include <memory>
#include <utility>

namespace hvn {
namespace {

// The player's own destination holds back the server's world target (record 14, 0 of the
// queued changes) for the queue's hold time: a target the server sends as the player clicks,
// or that was still waiting for the tick, would otherwise fade the new markers at once. The
// touch keeps whatever value the server sent, which is applied once the hold is over.
void HoldBackWorldTarget(ComponentIndex* changes)
{
    if (changes != nullptr)
        changes->SetMarker(false, 0, 0, 0, 0, 0, 0, 0);
}

} // namespace

AppWorldEntityViews& KilnApp::WorldEntityViews()
{
    if (!m_subsystems.worldEntityViews)
        m_subsystems.worldEntityViews = std::make_unique<AppWorldEntityViews>();
    return *m_subsystems.worldEntityViews;
}

ArchiveStatus KilnApp::BuildEmptyModel(Model& model)
{
    // The character models hold the request context of the current renderer.
    const AppCharacterModels* models = m_subsystems.characterModels.get();
    if (models == nullptr)
        return ArchiveStatus::NotFound;
    return DefinitionModels::BuildEmptyModel(model, models->ModelRequests());
}

void KilnApp::CreateDestinationMarkers()
{
    if (!m_subsystems.markerServices) {
        AppMarkerServices::Hooks hooks;
        hooks.currentScene = [this] {
            SceneManager* scenes = m_subsystems.sceneManager.get();
            return scenes != nullptr ? scenes->GetCurrentScene() : SceneRef();
        };
        hooks.loadModel = [this](Model& model) { return BuildEmptyModel(model); };
        hooks.overlays = m_subsystems.overlayInstances.get();
        m_subsystems.markerServices = std::make_unique<AppMarkerServices>(WorldEntityViews(), std::move(hooks));
    }
    DestinationMarkers::Services services;
    services.markerServices = m_subsystems.markerServices.get();
    // The scene manager and the atlas come and go with the renderer: they are asked for each time.
    services.currentScene = [this] {
        SceneManager* scenes = m_subsystems.sceneManager.get();
        return scenes != nullptr ? scenes->GetCurrentScene() : SceneRef();
    };
    services.findSprite = [this](int32_t spriteId) {
        SpriteAtlas* atlas = m_subsystems.spriteAtlas.get();
        return atlas != nullptr ? atlas->Find(int64_t(spriteId)) : SpriteRefPtr();
    };
    services.clock = [] { return MonotonicMilliseconds(); };
    std::unique_ptr<DestinationMarkers> previous =
        std::exchange(m_subsystems.destinationMarkers, std::make_unique<DestinationMarkers>(std::move(services)));
    previous.reset();
}

void KilnApp::MarkDestinationAtTile(int32_t worldX, int32_t worldZ, int32_t level)
{
    if (HandlerContext* context = m_subsystems.handlerContext.get())
        context->minimap.MarkDestination(worldX, worldZ);
    HoldBackWorldTarget(m_subsystems.componentIndex.get());
    if (DestinationMarkers* markers = GetDestinationMarkers()) {
        markers->StartFade();
        (void)markers->Add(level, Vector3f {float(worldX), 0.0f, float(worldZ)}, SharedPtr<SceneEntity>(), -1);
    }
}

void KilnApp::MarkDestinationAtEntity(const SharedPtr<MenuTargetEntity>& target, int32_t level, int32_t markerValue)
{
    const SharedPtr<SceneEntity> entity = target ? target->WorldEntity() : SharedPtr<SceneEntity>();
    // A target that is not in the world has no place to mark.
    if (!entity || entity->Node() == nullptr)
        return;
    const Vector3f at = entity->GetWorldPosition();
    if (HandlerContext* context = m_subsystems.handlerContext.get())
        context->minimap.MarkDestination(int32_t(at.x), int32_t(at.z));
    HoldBackWorldTarget(m_subsystems.componentIndex.get());
    if (DestinationMarkers* markers = GetDestinationMarkers()) {
        markers->StartFade();
        (void)markers->Add(level, Vector3f {at.x, 0.0f, at.z}, entity, markerValue);
    }
}

void KilnApp::UpdateDestinationMarkers()
{
    if (DestinationMarkers* markers = GetDestinationMarkers())
        markers->Update();
}

} // namespace hvn
