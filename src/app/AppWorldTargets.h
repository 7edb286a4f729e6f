#pragma once

#include "core/SharedPtr.h"
#include "handlers/TargetedInterfaceLinks.h"

namespace hvn {

class ScriptSubject;
struct Subsystems;

// The world's side of the targeted sub-interfaces: characters by index in the NPC table,
// players by slot in the player table, item stacks by tile in the tile entity registry, and
// placed objects by tile slot in the current scene's scenery zones. Every table is looked up when
// asked, as start-up steps make them again.
//
// Main thread only.
class AppWorldTargets final : public WorldTargetLookup {
public:
    explicit AppWorldTargets(const Subsystems& subsystems) : m_subsystems(subsystems) {}

    // A placed object is there while a placed or item object stands in the link's tile slot
    // (shape class) of the current scene; its argument is that object's definition id, which
    // need not be the id the link was made with.
    [[nodiscard]] bool FindTarget(const WorldTargetQuery& query, int32_t& argument) override;
    // The subject a target's trigger run is given: a character (kind 1) or player (kind 2) held
    // with its index while its table has it; null for the other kinds and for a missing one.
    [[nodiscard]] SharedPtr<ScriptSubject> SubjectOf(const WorldTargetQuery& query) const;

private:
    const Subsystems& m_subsystems;
};

} // namespace hvn
