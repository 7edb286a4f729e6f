#include "scene/SceneryZone.h"

#include "models/Model.h"
#include "scene/MapSquare.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/Scene.h"

namespace hvn {

namespace {

constexpr float kZoneWeight = 10.0f;

bool ObjectsLoaded(const SceneryZone::ObjectList& list)
{
    for (const SharedPtr<PlacedObject>& object : list) {
        if (!object)
            continue;
        // An object that settled without a model (none for its placement, or a variant that
        // resolved to nothing) has nothing left to load.
        if (object->IsSettled() && !object->mainModel.HoldsAnything() && !object->Record())
            continue;
        if (object->IsStillLoading())
            return false;
    }
    return true;
}

} // namespace

SceneryZone::~SceneryZone()
{
    // Bands from the last: their groups first, then the jobs, which are told to stop before
    // they are let go so that no worker builds for a zone that is gone.
    for (size_t index = kBandSlots; index-- > 0;) {
        ZoneBand& band = bands[index];
        band.groups.clear();
        band.batches.clear();
        band.jobInFlight = 0;
        band.placed = 0;
        if (band.job) {
            band.job->Cancel();
            band.job = SharedPtr<PlacedSceneryRequest>();
        }
    }
    individualObjects.clear();
    changedObjects.clear();
    bandObjects.clear();
}

float SceneryZone::GetLoadWeight() const
{
    if (!GetScene())
        return 0.0f;
    const Scene& scene = *GetScene();
    if ((scene.loadFlags & kLoadNearSceneryOnly) != 0) {
        if (targetDetailBand != 0)
            return 0.0f;
        const MapSquareCell& cell = scene.GetMapSquareCell(squareX, squareZ);
        const auto* square = static_cast<const MapSquare*>(cell.square.Get());
        if (square == nullptr || square->zonesBuilt == 0)
            return 0.0f;
    }
    return (scene.loadFlags & Scene::kLoadSceneryZones) != 0 ? kZoneWeight : 0.0f;
}

float SceneryZone::GetLoadProgress() const
{
    if (detailBand != targetDetailBand)
        return 0.0f;
    if (!ObjectsLoaded(individualObjects) || !ObjectsLoaded(changedObjects) || !ObjectsLoaded(bandObjects))
        return 0.0f;
    const uint64_t flags = GetScene() ? GetScene()->loadFlags : 0;
    const bool wantsTextures = (flags & kLoadTextures) != 0;
    const bool wantsPrograms = (flags & kLoadPrograms) != 0;
    const float steps = 1.0f + (wantsTextures ? 1.0f : 0.0f) + (wantsPrograms ? 1.0f : 0.0f);
    float done = 1.0f;
    if (wantsTextures) {
        bool texturesReady = true;
        for (const ZoneBand& band : bands) {
            for (const SharedPtr<ObjectGroupEntity>& group : band.groups) {
                if (group && group->model && !group->model->AreResourcesReady())
                    texturesReady = false;
            }
        }
        if (texturesReady)
            done += 1.0f;
    }
    if (wantsPrograms) {
        for (const ZoneBand& band : bands) {
            for (const SharedPtr<ObjectGroupEntity>& group : band.groups) {
                if (group && group->model && !group->model->AreProgramsReady())
                    return done / steps;
            }
        }
        done += 1.0f;
    }
    return done / steps;
}

} // namespace hvn
