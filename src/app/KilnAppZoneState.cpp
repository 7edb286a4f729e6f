// The world state that zone messages fill and the map region bounds: the placement changes
// waiting for the world update and the item stacks of the tiles, with what they need of the
// application.
#include "app/KilnApp.h"

#include "app/AppCharacterModels.h"
#include "app/AppZoneState.h"
#include "app/AppWorldEffects.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/ModelArchive.h"
#include "core/Clock.h"
#include "handlers/HandlerContext.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/SceneManager.h"
#include "scene/TileEntityRegistry.h"

#include <memory>
#include <utility>

namespace hvn {

// Replaces the placement change queue and its mode link. The link's callback and the handler
// context both hold plain pointers to the queue, so the listener is removed, the context's pointer
// cleared and the link destroyed before the old queue goes. The new link is returned, not
// registered here.
AppModeListener* KilnApp::CreatePlacementChangeRegistry()
{
    Subsystems& s = m_subsystems;
    if (s.placementChangesModeLink)
        RemoveModeListener(s.placementChangesModeLink.get());
    if (s.handlerContext)
        s.handlerContext->placements = nullptr;
    s.placementChangesModeLink.reset();
    s.placementChanges = std::make_unique<PlacementChangeQueue>(s.sceneManager.get());
    PlacementChangeQueue* changes = s.placementChanges.get();
    s.placementChangesModeLink = std::make_unique<RegionRegistryModeLink>([changes] { changes->OnAppModeChange(); });
    if (s.handlerContext)
        s.handlerContext->placements = changes;
    return s.placementChangesModeLink.get();
}

// Replaces the tile entity registry, its services and its mode link, in the same order as for the
// placement changes: whatever points at the old registry lets go before it is destroyed.
AppModeListener* KilnApp::CreateTileEntityRegistry()
{
    Subsystems& s = m_subsystems;
    if (s.tileEntityRegistryModeLink)
        RemoveModeListener(s.tileEntityRegistryModeLink.get());
    if (s.handlerContext)
        s.handlerContext->tileStacks = nullptr;
    s.tileEntityRegistryModeLink.reset();
    // The registry holds a plain pointer to the item stack services, so it has to go before those
    // are replaced below.
    s.tileEntityRegistry.reset();

    AppItemStackServices::Hooks hooks;
    // The hooks capture the application's subsystems by reference and read the definitions when
    // asked, so they follow a later replacement.
    hooks.definitions = [&s]() -> const ConfigDefinitions* { return s.definitions.get(); };
    hooks.clock = [] { return MonotonicMilliseconds(); };
    hooks.tickMs = m_tickLengthMs;
    hooks.views = &WorldEntityViews();
    // The character models come and go with the renderer: asked for each time.
    hooks.models = [&s]() -> const ModelRequestContext* {
        return s.characterModels ? &s.characterModels->ModelRequests() : nullptr;
    };
    // Taken once, unlike the definitions and models: the overlays must exist before this call for
    // the services to have them.
    hooks.overlays = s.overlayInstances.get();
    s.itemStackServices = std::make_unique<AppItemStackServices>(std::move(hooks));
    s.tileEntityRegistry = std::make_unique<TileEntityRegistry>(s.sceneManager.get(), s.itemStackServices.get());
    TileEntityRegistry* registry = s.tileEntityRegistry.get();
    s.tileEntityRegistryModeLink =
        std::make_unique<RegionRegistryModeLink>([registry] { registry->OnAppModeChange(); });
    if (s.handlerContext)
        s.handlerContext->tileStacks = registry;
    ConnectZoneMessages();
    return s.tileEntityRegistryModeLink.get();
}

// Fills the handler context with what the zone messages use. It may run again: the pointers are
// simply written anew, while the object definitions are made once and kept.
void KilnApp::ConnectZoneMessages()
{
    Subsystems& s = m_subsystems;
    if (!s.handlerContext)
        return;
    HandlerContext& context = *s.handlerContext;
    context.scenes = s.sceneManager.get();
    ConnectWorldEffects();
    if (!s.objectDefinitions)
        s.objectDefinitions =
            std::make_unique<AppObjectDefinitions>([&s]() -> const ConfigDefinitions* { return s.definitions.get(); });
    context.objectDefinitions = s.objectDefinitions.get();
    // The models are asked for as whole groups of the model archive, with the store's ordinary
    // request class; nothing while the store or the archive is not there.
    context.requestModelGroup = [&s](int32_t modelId) {
        if (modelId < 0 || !s.archiveStore || !s.archiveHandles)
            return;
        if (ArchiveHandle* handle = s.archiveHandles->Find(kModelArchive))
            (void)s.archiveStore->RequestGroup(*handle, uint32_t(modelId), 0, 0);
    };
}

// Hands the present scene manager to everything that keeps a plain pointer to it. It has to run
// after the manager is replaced or dropped, or those pointers would outlive it; with no manager
// they become null.
void KilnApp::PointRegistriesAtScenes()
{
    Subsystems& s = m_subsystems;
    const SceneManager* scenes = s.sceneManager.get();
    if (s.placementChanges)
        s.placementChanges->SetScenes(scenes);
    if (s.tileEntityRegistry)
        s.tileEntityRegistry->SetScenes(scenes);
    if (s.handlerContext) {
        s.handlerContext->scenes = s.sceneManager.get();
        ConnectWorldEffects();
    }
}

// Without world effects both pointers are set to null instead of keeping their old values, so this
// must run again whenever the effects object is made or dropped.
void KilnApp::ConnectWorldEffects()
{
    Subsystems& s = m_subsystems;
    if (!s.handlerContext)
        return;
    AppWorldEffects* effects = s.worldEffects.get();
    s.handlerContext->effects = effects != nullptr ? &effects->SpotEffects() : nullptr;
    s.handlerContext->pathEffects = effects != nullptr ? &effects->Projectiles() : nullptr;
}

// Passes a new map region to whichever of the three holders exist. The handler context keeps only
// the kind and size; the base goes to the two registries.
void KilnApp::UpdateMapRegion(int32_t baseX, int32_t baseZ, int32_t size, int32_t regionKind)
{
    Subsystems& s = m_subsystems;
    if (s.handlerContext) {
        s.handlerContext->world.regionKind = regionKind;
        s.handlerContext->world.regionSize = size;
    }
    if (s.placementChanges) {
        // The kind is set before UpdateRegion, here and for the tile entities, so that the update
        // already runs under the new region's kind.
        s.placementChanges->areaMode = regionKind;
        s.placementChanges->UpdateRegion(baseX, baseZ, size);
    }
    if (s.tileEntityRegistry) {
        s.tileEntityRegistry->regionKind = regionKind;
        s.tileEntityRegistry->UpdateRegion(baseX, baseZ, size);
    }
}

} // namespace hvn
