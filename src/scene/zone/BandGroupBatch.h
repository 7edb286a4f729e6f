#pragma once

#include "core/SharedPtr.h"
#include "scene/SceneryZone.h"

#include <vector>

namespace hvn {

class ObjectGroupEntity;

// A band's object group as the zone's placement changes see it: one instance per group item, its
// item object as the owner. The group's three item flag maps are the instance lists: an item is
// out of a list while bit 0 of its entry is set, and out of the first one its item object's
// footprint is withdrawn from the scene.
//
// Main thread only.
class BandGroupBatch final : public ZoneBatch {
public:
    explicit BandGroupBatch(SharedPtr<ObjectGroupEntity> group);

    [[nodiscard]] size_t InstanceCount() const override { return m_instances.size(); }
    [[nodiscard]] const ZoneBatchInstance& InstanceAt(size_t index) const override { return m_instances[index]; }
    [[nodiscard]] bool IsOwnerWithdrawn(size_t index) const override;
    void TakeOutOfLists(size_t index, bool allThree) override;
    void RestoreOwner(size_t index) override;

    [[nodiscard]] const SharedPtr<ObjectGroupEntity>& Group() const { return m_group; }

private:
    SharedPtr<ObjectGroupEntity> m_group;
    std::vector<ZoneBatchInstance> m_instances;
};

} // namespace hvn
