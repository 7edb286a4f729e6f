/*
 * Checks whether a targeted link's world target still exists and, while it does, runs the trigger
 * script of its kind for the interface.
 */
#include "handlers/TargetedInterfaceLinks.h"

namespace hvn {

int32_t TargetedInterfaceLink::TriggerOf(WorldTargetQuery::Kind kind)
{
    switch (kind) {
    case WorldTargetQuery::Kind::Character: return kCharacterTrigger;
    case WorldTargetQuery::Kind::Player: return kPlayerTrigger;
    case WorldTargetQuery::Kind::TileStack: return kTileStackTrigger;
    case WorldTargetQuery::Kind::PlacedObject: return kPlacedObjectTrigger;
    }
    return kCharacterTrigger;
}

bool TargetedInterfaceLink::CheckTarget()
{
    int32_t argument = 0;
    if (m_lookup == nullptr || !m_lookup->FindTarget(target, argument))
        return false;
    // A missing runner only skips the script; the link still counts as alive.
    if (m_triggers != nullptr)
        m_triggers->RunTargetTrigger(TriggerOf(target.kind), interfaceId, argument, target);
    return true;
}

} // namespace hvn
