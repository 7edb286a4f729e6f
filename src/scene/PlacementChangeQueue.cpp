#include "scene/PlacementChangeQueue.h"

#include "definitions/SceneryDefinition.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneryZone.h"

namespace hvn {

namespace {

constexpr int32_t kTilesPerSquareShift = 6;
constexpr int32_t kTileInSquareMask = 63;

uint8_t SpecialOf(uint8_t type)
{
    return (type == 23 || type == 24) ? 1 : 0;
}

bool IsCreateMode(int32_t mode)
{
    return mode >= PlacementRecord::kFirstCreateMode && mode <= PlacementRecord::kLastCreateMode;
}

} // namespace

bool PlacementChangeQueue::KeyLess::operator()(const Key& a, const Key& b) const
{
    if (a.typeClass != b.typeClass)
        return a.typeClass < b.typeClass;
    if (a.special != b.special)
        return a.special < b.special;
    if (a.level != b.level)
        return a.level < b.level;
    if (a.tileX != b.tileX)
        return a.tileX < b.tileX;
    return a.tileZ < b.tileZ;
}

int32_t PlacementChangeQueue::TypeClass(uint8_t type)
{
    return PlacementRecord::TypeClass(type);
}

PlacementChangeQueue::Key PlacementChangeQueue::KeyOf(const PlacementRecord& record)
{
    return {TypeClass(record.placement.shape), SpecialOf(record.placement.shape), record.position.level,
            uint32_t(record.position.tileX), uint32_t(record.position.tileZ)};
}

SceneryZone* PlacementChangeQueue::ZoneOf(const Scene& scene, const PlacementRecord& record)
{
    MapSquare* square = MapSquare::FromCell(scene, record.position.tileX >> kTilesPerSquareShift,
                                            record.position.tileZ >> kTilesPerSquareShift);
    if (square == nullptr)
        return nullptr;
    SceneEntity* entity = *square->GetTileBucket(record.position.tileX & kTileInSquareMask,
                                                 record.position.tileZ & kTileInSquareMask);
    return dynamic_cast<SceneryZone*>(entity);
}

void PlacementChangeQueue::Clear()
{
    applied.clear();
    pending.clear();
}

bool PlacementChangeQueue::InArea(const PlacementRecord& record) const
{
    return record.position.tileX >= area[0] && record.position.tileX <= area[1] && record.position.tileZ >= area[2] &&
           record.position.tileZ <= area[3];
}

bool PlacementChangeQueue::CanApply(SceneryZone& zone, const PlacementRecord& record) const
{
    if (zone.detailBand == 0)
        return true;
    if (record.mode == PlacementRecord::kStateChange)
        return false;
    if (ObjectEntity* found = zone.FindMatching(record, false)) {
        if (record.mode == 3)
            return true;
        return found->detailBand == found->targetDetailBand;
    }
    if (record.mode != 2 && record.mode != 4)
        return false;
    const Key key = KeyOf(record);
    for (const SharedPtr<PlacementRecord>& other : pending) {
        if (other.Get() == &record || other->mode != 3)
            continue;
        const Key otherKey = KeyOf(*other);
        if (otherKey.level == key.level && otherKey.tileX == key.tileX && otherKey.tileZ == key.tileZ &&
            otherKey.typeClass == key.typeClass && otherKey.special == key.special)
            return false;
    }
    return !PlacementRecord::TakesLinkedValue(record.placement.shape);
}

bool PlacementChangeQueue::SameAsMap(SceneryZone& zone, const PlacementRecord& record)
{
    if (record.state)
        return false;
    ObjectEntity* found = zone.FindMatching(record, true);
    if (found == nullptr)
        return record.objectId == -1;
    const SharedPtr<ObjectDefinition>& definition = found->GetDefinitionRef();
    const int32_t definitionId = definition ? definition->Id() : -1;
    if (record.objectId != definitionId)
        return false;
    if (record.objectId == -1)
        return true;
    return found->GetRotation() == record.placement.rotation && found->GetShape() == record.placement.shape;
}

void PlacementChangeQueue::Forget(const Key& key)
{
    const auto range = applied.equal_range(key);
    if (range.first == applied.begin() && range.second == applied.end()) {
        for (auto& entry : applied) {
            entry.second->position = {-1, 0, 0};
            entry.second->placement.rotation = 0;
            entry.second->objectId = -1;
            entry.second->state = SharedPtr<SceneryPlacement>();
            entry.second->stateA = -1;
        }
        applied.clear();
        return;
    }
    for (auto it = range.first; it != range.second; ++it) {
        PlacementRecord& record = *it->second;
        record.position = {-1, 0, 0};
        record.placement.rotation = 0;
        record.objectId = -1;
        record.state = SharedPtr<SceneryPlacement>();
        record.stateA = -1;
    }
    applied.erase(range.first, range.second);
}

void PlacementChangeQueue::Update()
{
    const SceneRef& scene = m_scenes->GetCurrentScene();
    if (!scene || pending.empty())
        return;
    const bool keepOutside = areaMode == kKeepOutsideA || areaMode == kKeepOutsideB;
    size_t i = 0;
    while (i < pending.size()) {
        // No reference is taken for the records that keep waiting: most of them do, every tick.
        const PlacementRecord& waiting = *pending[i];
        SceneryZone* zone = ZoneOf(*scene, waiting);
        if (zone == nullptr || !CanApply(*zone, waiting)) {
            if (!keepOutside && !InArea(waiting))
                pending.erase(pending.begin() + std::ptrdiff_t(i));
            else
                ++i;
            continue;
        }
        SharedPtr<PlacementRecord> record = std::move(pending[i]);
        pending.erase(pending.begin() + std::ptrdiff_t(i));
        if (record->mode == PlacementRecord::kStateChange) {
            record->Apply(*zone);
            continue;
        }
        const bool same = SameAsMap(*zone, *record);
        const Key key = KeyOf(*record);
        if (IsCreateMode(record->mode))
            Forget(key);
        if (same) {
            for (int32_t band = 0; band < SceneryZone::kSearchedBands; ++band) {
                if (zone->TakeFromBatches(*record, band) != nullptr)
                    break;
            }
            zone->DropChangedMatching(*record);
            continue;
        }
        record->Apply(*zone);
        const bool known = applied.find(key) != applied.end();
        if ((keepAll != 0 || !known) && (keepOutside || InArea(*record)))
            applied.emplace(key, record);
    }
}

void PlacementChangeQueue::Recheck()
{
    const SceneRef& scene = m_scenes->GetCurrentScene();
    if (!scene || applied.empty())
        return;
    for (const Scene::ChangedArea& changed : scene->changedAreas) {
        const auto x = uint32_t(changed.tileX);
        const auto z = uint32_t(changed.tileZ);
        for (auto& entry : applied) {
            const auto tileX = uint32_t(entry.second->position.tileX);
            const auto tileZ = uint32_t(entry.second->position.tileZ);
            if (x <= tileX && tileX <= x + uint32_t(changed.width) && z <= tileZ && tileZ <= z + uint32_t(changed.depth))
                entry.second->reapply = 1;
        }
    }
    for (auto& entry : applied) {
        PlacementRecord& record = *entry.second;
        if (record.reapply == 0)
            continue;
        record.reapply = 0;
        SceneryZone* zone = ZoneOf(*scene, record);
        if (zone == nullptr)
            continue;
        if (CanApply(*zone, record))
            record.Apply(*zone);
        else if (zone->detailBand != zone->targetDetailBand)
            record.reapply = 1;
    }
}

} // namespace hvn
