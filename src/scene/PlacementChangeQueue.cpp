/*
 * Holds changes to placed objects until their zone can take them, and remembers applied ones so
 * that rebuilt tiles get them again. Records enter through Push or Queue and wait in pending;
 * Update tries them in order, applies those that CanApply lets through and remembers in applied
 * those that differ from the map. Recheck replays marked entries of applied. Records are shared,
 * so Forget and the area and slot clears call ResetRecord before erasing, which lets another
 * holder see that the change is gone.
 */
#include "scene/PlacementChangeQueue.h"

#include "definitions/SceneryDefinition.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneryZone.h"

#include <algorithm>

namespace hvn {

namespace {

// Map squares are 64 tiles wide: tile 3210 lies in square 3210 >> 6 = 50, at tile 3210 & 63 = 10
// inside it.
constexpr int32_t kTilesPerSquareShift = 6;
constexpr int32_t kTileInSquareMask = 63;

// Shapes 23 and 24 share a type class with 0-3 and 4-8, so this flag keeps their keys apart from
// the ordinary shapes on the same tile.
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

ObjectEntity* PlacementChangeQueue::FindStandingObject(const Scene& scene, const PlacementRecord& record)
{
    if (!PlacementRecord::InTileRange(record.position.tileX, record.position.tileZ))
        return nullptr;
    SceneryZone* zone = ZoneOf(scene, record);
    if (zone == nullptr)
        return nullptr;
    // Masking off bit 1 in the test below turns classes 1 and 3 both into 1, while class 2 becomes
    // 0 and is refused.
    ObjectEntity* found = zone->FindMatching(record, false);
    // Placed objects (class 1) and item objects (class 3); batches (class 2) stand for many.
    if (found == nullptr || (found->ObjectClass() & ~2) != ObjectEntity::kPlacedObject)
        return nullptr;
    return found;
}

// Has to build the same bits as PlacementRecord::PlacementKey, since ClearSlot tests one key
// against both. Bit 32 is set when the special flag is 0, not when it is 1.
uint64_t PlacementChangeQueue::PlacementKeyOf(const Key& key)
{
    uint64_t value = uint64_t(uint32_t(key.typeClass)) << 30 | uint64_t(key.tileX) << 14 | uint64_t(key.tileZ)
                     | (uint64_t(uint32_t(key.level) << 28) & 0x30000000u);
    if (key.special == 0)
        value |= uint64_t(1) << 32;
    return value;
}

// Works on the shared object itself, so every holder of the record sees the change. The mode,
// state value B, tick and cycle are not touched.
void PlacementChangeQueue::ResetRecord(PlacementRecord& record)
{
    record.position = {-1, 0, 0};
    record.placement.rotation = 0;
    record.objectId = -1;
    record.stateA = -1;
    record.state = SharedPtr<SceneryPlacement>();
    record.overrides = SharedPtr<PlacementOverrides>();
}

void PlacementChangeQueue::Queue(SharedPtr<PlacementRecord> record)
{
    if (!record)
        return;
    if (record->mode == 4) {
        const uint64_t key = record->PlacementKey();
        std::erase_if(pending, [key](const SharedPtr<PlacementRecord>& waiting) {
            return waiting->mode == 2 && waiting->PlacementKey() == key;
        });
    }
    pending.push_back(std::move(record));
}

void PlacementChangeQueue::ClearArea(const TileLocation& min, const TileLocation& max)
{
    // The keys are copied out first, because erasing by key inside the walk would invalidate its
    // iterator.
    std::vector<Key> keys;
    for (auto& [key, record] : applied) {
        if (key.level < min.level || key.level > max.level)
            continue;
        // Both sides are widened to 64 bits: compared as unsigned, a bound of -5 would turn into
        // 4,294,967,291 and shut out real tiles.
        if (int64_t(key.tileX) < int64_t(min.x) || int64_t(key.tileX) >= int64_t(max.x))
            continue;
        if (int64_t(key.tileZ) < int64_t(min.z) || int64_t(key.tileZ) >= int64_t(max.z))
            continue;
        ResetRecord(*record);
        keys.push_back(key);
    }
    for (const Key& key : keys)
        applied.erase(key);
}

void PlacementChangeQueue::ClearSlot(uint64_t placementKey)
{
    std::vector<Key> keys;
    for (auto& [key, record] : applied) {
        if (PlacementKeyOf(key) != placementKey)
            continue;
        ResetRecord(*record);
        keys.push_back(key);
    }
    std::erase_if(pending, [placementKey](const SharedPtr<PlacementRecord>& waiting) {
        return waiting->PlacementKey() == placementKey;
    });
    for (const Key& key : keys)
        applied.erase(key);
}

void PlacementChangeQueue::RemoveWaitingInArea(int32_t level, int32_t x, int32_t z, int32_t size)
{
    // The far edge is excluded and summed in 64 bits, so it cannot overflow: x 3200 with size 64
    // covers 3200 to 3263.
    std::erase_if(pending, [=](const SharedPtr<PlacementRecord>& waiting) {
        const PlacementPosition& at = waiting->position;
        return at.level == level && int64_t(at.tileX) >= x && int64_t(at.tileX) < int64_t(x) + size
               && int64_t(at.tileZ) >= z && int64_t(at.tileZ) < int64_t(z) + size;
    });
}

void PlacementChangeQueue::Clear()
{
    applied.clear();
    pending.clear();
}

void PlacementChangeQueue::OnAppModeChange()
{
    // Has to run before Clear, which drops the entries without resetting them.
    for (auto& entry : applied)
        ResetRecord(*entry.second);
    Clear();
    area[0] = area[1] = area[2] = area[3] = 0;
}

void PlacementChangeQueue::UpdateRegion(int32_t baseX, int32_t baseZ, int32_t size)
{
    const bool empty = area[0] == 0 && area[1] == 0 && area[2] == 0 && area[3] == 0;
    // Growing 3200..3304 with baseX 3264 and size 104 gives 3200..3368. An empty region must not
    // come here, since its zeros would pull the minimum down to tile 0.
    if (areaMode == kKeepOutsideB && !empty) {
        area[0] = std::min(area[0], baseX);
        area[1] = std::max(area[1], baseX + size);
        area[2] = std::min(area[2], baseZ);
        area[3] = std::max(area[3], baseZ + size);
        return;
    }
    area[0] = baseX;
    area[1] = baseX + size;
    area[2] = baseZ;
    area[3] = baseZ + size;
    if (areaMode == kKeepOutsideA || areaMode == kKeepOutsideB)
        return;
    // One walk: an entry outside is reset and erased where it stands (its equal keys follow it
    // and go the same way), which forgets exactly what a second lookup by key would.
    for (auto it = applied.begin(); it != applied.end();) {
        const int64_t x = int64_t(it->first.tileX);
        const int64_t z = int64_t(it->first.tileZ);
        if (x >= area[0] && x <= area[1] && z >= area[2] && z <= area[3]) {
            ++it;
            continue;
        }
        ResetRecord(*it->second);
        it = applied.erase(it);
    }
}

bool PlacementChangeQueue::InArea(const PlacementRecord& record) const
{
    return record.position.tileX >= area[0] && record.position.tileX <= area[1] && record.position.tileZ >= area[2] &&
           record.position.tileZ <= area[3];
}

// A zone at band 0 takes anything. At other bands state changes wait; a record that finds an
// object waits until that object has reached its target band, unless its mode is 3; and a record
// that finds none can pass only in mode 2 or 4, after the two checks at the end.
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
    // A waiting mode-3 record for the same slot holds this one back wherever it stands in the
    // queue, so a later arrival can block an earlier record.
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
    // Placement data or lists of its own make a record differ from the map even if ids and
    // rotation agree.
    if (record.state || record.overrides)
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
        for (auto& entry : applied)
            ResetRecord(*entry.second);
        applied.clear();
        return;
    }
    for (auto it = range.first; it != range.second; ++it)
        ResetRecord(*it->second);
    applied.erase(range.first, range.second);
}

void PlacementChangeQueue::Update()
{
    if (m_scenes == nullptr)
        return;
    const SceneRef& scene = m_scenes->GetCurrentScene();
    if (!scene || pending.empty())
        return;
    const bool keepOutside = areaMode == kKeepOutsideA || areaMode == kKeepOutsideB;
    size_t i = 0;
    // The index moves only past records that stay: after an erase the next record has slid into
    // place i.
    while (i < pending.size()) {
        // No reference is taken for the records that keep waiting: most of them do, every tick.
        const PlacementRecord& waiting = *pending[i];
        SceneryZone* zone = ZoneOf(*scene, waiting);
        if (zone == nullptr || !CanApply(*zone, waiting)) {
            // Outside the area a record that cannot be applied is given up, unless the area mode
            // is 6 or 7; inside, it waits for a later call.
            if (!keepOutside && !InArea(waiting))
                pending.erase(pending.begin() + std::ptrdiff_t(i));
            else
                ++i;
            continue;
        }
        // Moving the pointer out keeps the record alive once its place in the queue is erased; the
        // reference named waiting must not be used after that.
        SharedPtr<PlacementRecord> record = std::move(pending[i]);
        pending.erase(pending.begin() + std::ptrdiff_t(i));
        if (record->mode == PlacementRecord::kStateChange) {
            record->Apply(*zone);
            continue;
        }
        const bool same = SameAsMap(*zone, *record);
        const Key key = KeyOf(*record);
        // The older change for the slot goes first, so that this one can take its place in
        // applied, or leave the slot forgotten when it matches the map.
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
        // For modes 2 to 4 Forget has just emptied the key, so known and keepAll decide only for
        // records of other modes.
        if ((keepAll != 0 || !known) && (keepOutside || InArea(*record)))
            applied.emplace(key, record);
    }
}

void PlacementChangeQueue::Recheck()
{
    if (m_scenes == nullptr)
        return;
    const SceneRef& scene = m_scenes->GetCurrentScene();
    if (!scene || applied.empty())
        return;
    for (const Scene::ChangedArea& changed : scene->changedAreas) {
        const auto x = uint32_t(changed.tileX);
        const auto z = uint32_t(changed.tileZ);
        for (auto& entry : applied) {
            const auto tileX = uint32_t(entry.second->position.tileX);
            const auto tileZ = uint32_t(entry.second->position.tileZ);
            // Both ends count: an area at x 3200 with width 8 marks tiles 3200 to 3208.
            if (x <= tileX && tileX <= x + uint32_t(changed.width) && z <= tileZ && tileZ <= z + uint32_t(changed.depth))
                entry.second->reapply = 1;
        }
    }
    // Marking and applying are separate passes, so a record inside two changed areas is applied
    // once.
    for (auto& entry : applied) {
        PlacementRecord& record = *entry.second;
        if (record.reapply == 0)
            continue;
        // The mark is cleared first and comes back only while the zone is between bands; a record
        // refused for another reason, or without a zone, stays unmarked until its tiles change
        // again.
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
