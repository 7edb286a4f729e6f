#pragma once
// What the option producers of the world read about one target: plain records the world view
// fills from its characters, placed objects and item stacks, so the producers themselves need no
// scene and can be driven from a table in tests.

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "scene/MenuTargetEntity.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace hvn {

// Target-mode bits of the targeting mask.
enum TargetMask : uint32_t {
    kTargetGroundItems = 0x01,
    kTargetNpcs = 0x02,
    kTargetLocations = 0x04,
    kTargetPlayers = 0x08,
    kTargetSelf = 0x10,
    kTargetComponents = 0x20,
    kTargetTiles = 0x40,
};

// The interface manager's target mode as the producers see it.
struct OptionTargeting {
    bool active = false;
    uint32_t mask = 0;
    // -1: every target passes.
    int32_t condition = -1;
    std::string opText;
    std::string sourceText;
    int32_t cursor = -1;
};

// A definition a targeting condition names: its keyed integer parameters and default integer.
struct TargetConditionDefinition {
    int32_t defaultInt = 0;
    // Keys with their integers; a key absent here reads the default.
    std::vector<std::pair<int32_t, int32_t>> params;
};

// The local player's side of every comparison the texts make.
struct LocalOptionInfo {
    int32_t combatLevel = 0;
    int32_t levelBand = -1;
    int32_t teamId = 0;
    // 0..3: how "Attack" is offered on players and NPCs.
    int32_t playerAttackSetting = 0;
    int32_t npcAttackSetting = 0;
};

// Everything one menu build shares between the producers.
struct WorldOptionContext {
    LocalOptionInfo local;
    OptionTargeting targeting;
    // The definition of a condition id; null when the registry is not ready or there is none
    // (then the condition passes).
    std::function<const TargetConditionDefinition*(int32_t conditionId)> conditionDefinition;
    // The interface manager's cursor for ops that have none.
    int32_t defaultOpCursor = -1;
};

struct NpcOptionDefinition {
    std::array<std::string, 6> ops;
    // Per op; shorter (or empty) lists read -1.
    std::vector<int32_t> cursors;
    bool hasOptions = true;
    // 1: attack and examine wait until every other op is listed.
    int32_t attackDeferral = 0;
};

struct NpcOptionSource {
    WeakPtr<MenuTargetEntity> target;
    std::string name;
    int32_t combatLevel = 0;
    // Bit i hides op i.
    uint32_t hiddenOps = 0;
    int32_t entityIndex = 0;
    const NpcOptionDefinition* definition = nullptr;
    // Written with the build stamp: a target reported twice in one build adds once.
    int32_t* menuStamp = nullptr;
    Vector<int32_t> icons;
};

// A player shown as an NPC.
struct PlayerTransform {
    bool shown = false;
    std::string name;
    int32_t combatLevel = 0;
};

struct PlayerOptionSource {
    WeakPtr<MenuTargetEntity> target;
    // ComposeDisplayName's answer; empty adds nothing.
    std::string displayName;
    bool isLocalPlayer = false;
    int32_t combatLevel = 0;
    int32_t bonusCombatLevel = 0;
    int32_t levelBand = -1;
    // 0: the combat level is shown; -1: nothing; else the total itself.
    int32_t skillTotal = 0;
    int32_t teamId = 0;
    bool ally = false;
    const PlayerTransform* transform = nullptr;
    int32_t entityIndex = 0;
    int32_t* menuStamp = nullptr;
};

// One of the eight player ops the server sets.
struct PlayerOp {
    std::string opText;
    int32_t cursor = -1;
    bool lowPriority = false;
};

struct LocationOptionSource {
    WeakPtr<MenuTargetEntity> target;
    int32_t definitionId = -1;
    int32_t tileX = 0;
    int32_t tileY = 0;
    std::string name;
    // Only the first six are coded actions; more are ignored.
    std::vector<std::string> ops;
    std::vector<int32_t> cursors;
    Vector<int32_t> icons;
};

struct GroundItemOptionDefinition {
    std::string name;
    std::array<std::string, 6> groundOps;
    std::vector<int32_t> cursors;
    bool ownColour = false;
    int32_t nameColour = 0;
    // Chooses the first of the two settings colours.
    bool firstSettingsColour = false;
    Vector<int32_t> icons;
};

struct GroundStackOptionSource {
    WeakPtr<MenuTargetEntity> target;
    float worldX = 0.0f;
    float worldZ = 0.0f;
    std::vector<int32_t> itemIds;
    // Null for an item without a definition.
    std::function<const GroundItemOptionDefinition*(int32_t itemId)> definition;
    // The client settings' two item-name colours.
    int32_t settingsColours[2] = { 0, 0 };
};

// The colour tag of a combat-level difference (local minus target), with its "0x" prefix.
[[nodiscard]] const char* LevelDifferenceTag(int32_t difference);

// The shown name of a character: the template with its six-byte placeholder at `namePosition`
// replaced by the plain name; the plain name for a template of at most one byte. A position at or
// beyond the template's end replaces nothing.
[[nodiscard]] std::string ComposeDisplayName(std::string_view plainName, std::string_view nameTemplate,
                                             uint32_t namePosition);

// The icon sprite ids of a list of icon references: each reference's sprite id in order, those
// without a definition or with sprite -1 left out. `spriteOf` answers -1 for a missing one.
[[nodiscard]] Vector<int32_t> BuildIconList(const Vector<int32_t>& references,
                                            const std::function<int32_t(int32_t iconId)>& spriteOf);

// Whether a candidate (position truncated, size in tiles) fits the picked character's footprint
// of `size` tiles counted from the origin.
[[nodiscard]] bool EntityInFootprint(int32_t candidateX, int32_t candidateZ, int32_t candidateSize, int32_t size,
                                     int32_t offset, int32_t originX, int32_t originZ);

// A character as the gathering of a picked spot sees it.
struct CharacterSpot {
    // 1 an NPC, 2 a player; with the index it names the character.
    int32_t kind = 1;
    int32_t index = 0;
    float x = 0.0f;
    float z = 0.0f;
    int32_t size = 1;
    int32_t level = 0;
    bool active = true;
    int32_t menuStamp = 0;
};

// The options of a picked character and of those standing on its spot: when the picked one stands
// on its tile centre, first every other active NPC, then every other active player, not yet
// stamped with this build, on the local player's level and within the picked one's footprint;
// the picked character last, so its options come out on top. `add` adds one character's options.
void GatherCharacterOptions(const CharacterSpot& picked, std::span<const CharacterSpot> npcs,
                            std::span<const CharacterSpot> players, int32_t localLevel, int32_t stamp,
                            const std::function<void(const CharacterSpot&)>& add);

// The targeting condition on a world target: the condition id looked up in its own definition's
// parameters against that definition's default integer.
[[nodiscard]] bool WorldConditionPasses(const WorldOptionContext& context);

} // namespace hvn
