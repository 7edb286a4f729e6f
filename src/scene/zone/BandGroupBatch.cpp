/*
 * Copies an object group's items into a vector of instances at construction, so that one index
 * names the same item in both. The copies serve read access, while the withdrawal test and the
 * list changes go back to the live group item. Each list change is a flag set or cleared in the
 * group's own maps, so the batch keeps no list state of its own.
 */
#include "scene/zone/BandGroupBatch.h"

#include "definitions/SceneryDefinition.h"
#include "scene/ObjectGroupEntity.h"

#include <utility>

namespace hvn {

namespace {

// The entry bit that takes an item out of a list.
constexpr uint8_t kOutOfList = ObjectGroupEntity::kEntryShown;
constexpr size_t kFirstList = 1;
constexpr size_t kLastList = ObjectGroupEntity::kMapCount;

} // namespace

BandGroupBatch::BandGroupBatch(SharedPtr<ObjectGroupEntity> group)
    : m_group(std::move(group))
{
    // A null group leaves the batch empty; the indexed methods use the group unchecked and need an
    // index below InstanceCount().
    if (!m_group)
        return;
    m_instances.reserve(m_group->items.size());
    for (const GroupItem& item : m_group->items) {
        ZoneBatchInstance& instance = m_instances.emplace_back();
        instance.instanceIndex = item.itemId;
        instance.level = item.level;
        instance.tileX = item.tileX;
        instance.tileZ = item.tileZ;
        instance.objectId = item.definition ? item.definition->Id() : -1;
        instance.type = item.shape;
        instance.rotation = item.rotation;
        instance.owner = item.itemObject.Get();
    }
}

bool BandGroupBatch::IsOwnerWithdrawn(size_t index) const
{
    const ItemObjectEntity* owner = m_group->items[index].itemObject.Get();
    return owner != nullptr && (owner->hiddenByBit2 != 0 || owner->hiddenByOtherBits != 0);
}

void BandGroupBatch::TakeOutOfLists(size_t index, bool allThree)
{
    GroupItem& item = m_group->items[index];
    // With allThree false the loop starts at list 2, so the first list keeps its entry.
    for (size_t list = allThree ? kFirstList : kFirstList + 1; list <= kLastList; ++list)
        m_group->SetItemFlags(list, item, kOutOfList);
}

void BandGroupBatch::RestoreOwner(size_t index)
{
    // Clearing the last flag of the first list registers the owner's footprint again and marks
    // the list dirty.
    m_group->ClearItemFlags(kFirstList, m_group->items[index], kOutOfList);
    m_group->Map(kFirstList).dirty = 1;
}

} // namespace hvn
