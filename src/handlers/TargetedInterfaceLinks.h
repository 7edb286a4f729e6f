#pragma once

#include "ui/InterfaceLink.h"

#include <cstdint>

namespace hvn {

// What a targeted sub-interface is attached to in the world.
struct WorldTargetQuery {
    enum class Kind : uint8_t { Character, Player, TileStack, PlacedObject };

    Kind kind = Kind::Character;
    // The character or player index, the item id the tile stack must hold, or the placed
    // object's id.
    int32_t id = -1;
    // The tile of a tile stack or a placed object (level -1: no tile).
    int32_t level = -1;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    // A placed object's slot on its tile: its shape (0..31) and rotation (0..3).
    uint8_t shape = 0;
    uint8_t rotation = 0;
};

// Finds the targets of the targeted links among the world's characters, players, tile stacks
// and placed objects. Each kind finds nothing until the world part that owns it implements it.
// Main thread only.
class WorldTargetLookup {
public:
    virtual ~WorldTargetLookup() = default;
    // False when the target is gone. Otherwise `argument` is what the trigger script gets: the
    // character or player index, the id of the stack's first entry, or the placed entity's id.
    [[nodiscard]] virtual bool FindTarget(const WorldTargetQuery& query, int32_t& argument) = 0;
};

// Runs the trigger script of a targeted link. Main thread only.
class TargetTriggerRunner {
public:
    virtual ~TargetTriggerRunner() = default;
    // Runs the trigger script of (trigger, subject) with `argument` as its first int local, at
    // once, when the script is loaded and no script run is in progress; otherwise the run is
    // skipped, not queued.
    virtual void RunTargetTrigger(int32_t trigger, int32_t subject, int32_t argument,
                                  const WorldTargetQuery& target) = 0;
};

// A sub-interface the server attached to a world target: the interface manager asks CheckTarget
// each time it walks the link, and closes the link once the target is gone. While it is there,
// the check runs the link kind's trigger script for the interface.
//
// Main thread only.
class TargetedInterfaceLink final : public InterfaceLink {
public:
    // The trigger each kind of target runs.
    static constexpr int32_t kCharacterTrigger = 24;
    static constexpr int32_t kPlayerTrigger = 25;
    static constexpr int32_t kPlacedObjectTrigger = 26;
    static constexpr int32_t kTileStackTrigger = 27;

    TargetedInterfaceLink(int32_t interfaceId, uint32_t parentUid, int32_t type, const WorldTargetQuery& target,
                          WorldTargetLookup* lookup, TargetTriggerRunner* triggers)
        : InterfaceLink(interfaceId, parentUid, type, false),
          target(target),
          m_lookup(lookup),
          m_triggers(triggers)
    {
    }

    [[nodiscard]] bool CheckTarget() override;
    [[nodiscard]] static int32_t TriggerOf(WorldTargetQuery::Kind kind);

    const WorldTargetQuery target;
    // The tile stack's position in world units, as the link keeps it (tile x 512; y is 0).
    float worldX = 0.0f;
    float worldY = 0.0f;
    float worldZ = 0.0f;

private:
    WorldTargetLookup* m_lookup;
    TargetTriggerRunner* m_triggers;
};

} // namespace hvn
