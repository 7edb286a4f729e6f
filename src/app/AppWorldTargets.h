#pragma once

#include "handlers/TargetedInterfaceLinks.h"

namespace hvn {

struct Subsystems;

// The world's side of the targeted sub-interfaces: characters by index in the NPC table,
// players by slot in the player table, and item stacks by tile in the tile entity registry.
// Every table is looked up when asked, as start-up steps make them again.
//
// Main thread only.
class AppWorldTargets final : public WorldTargetLookup {
public:
    explicit AppWorldTargets(const Subsystems& subsystems) : m_subsystems(subsystems) {}

    // FIXME: placed objects are found in the tile entity lists of the current scene's map
    // squares, which the scene does not keep yet; until then a placed object is never there.
    [[nodiscard]] bool FindTarget(const WorldTargetQuery& query, int32_t& argument) override;

private:
    const Subsystems& m_subsystems;
};

} // namespace hvn
