/*
 * Answers the square builders' questions about ground heights and scenery definitions from the
 * live scene and the definition registry. Both lookups hold only a reference, so the scene or
 * registry must outlive them.
 */
#include "scene/square/SceneLookups.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/SceneryDefinition.h"
#include "scene/Scene.h"

namespace hvn {

static_assert(TileFlagLookup::kRaisedBit == TileFlagGrid::kRaised && TileFlagLookup::kCoveredBit == TileFlagGrid::kCovered,
              "the lookup's bits are the grid's");

int32_t SceneGroundHeights::Height(int32_t level, int32_t x, int32_t z) const
{
    // Starts at 0 so that the result is defined even if the query writes nothing.
    int32_t height = 0;
    (void)m_scene.GetGroundHeight(height, level, x, z, 1, 0);
    return height;
}

ArchiveStatus ConfigSceneryDefinitions::Find(int32_t id, SharedPtr<SceneryDefinition>& out)
{
    if (!m_registry.IsReady())
        return ArchiveStatus::Pending;
    const auto* manager =
        dynamic_cast<const TypedDefinitionManager<SceneryDefinition>*>(m_registry.Manager(kSceneryType));
    if (manager == nullptr)
        return ArchiveStatus::NotFound;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<SceneryDefinition>& found = *manager->Get(id, &status);
    if (status != ArchiveStatus::Ready)
        return status;
    // Ready without a definition is turned into NotFound, so a caller that sees Ready has a
    // definition in `out`.
    if (!found)
        return ArchiveStatus::NotFound;
    out = found;
    return ArchiveStatus::Ready;
}

} // namespace hvn
