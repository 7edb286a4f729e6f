#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "definitions/Definition.h"
#include "definitions/GoalEvaluation.h"

#include <array>
#include <cstdint>

namespace hvn {

// One requirement of a goal. In the start requirements `key` is the slot, in the completion
// requirements the part.
struct GoalRequirement {
    int32_t key = 0;
    // Stat indices, variable ids, variable-bit ids, goal ids or requirement-set ids.
    Vector<int32_t> ids;
    // The threshold (sum kinds) or the expected bit (bit kinds).
    int32_t param = -1;
    String text;
    // The bit index of the bit kinds.
    int32_t extra = -1;
};

// A goal (type 85): texts, a group, points, a day limit and two requirement systems. The start
// requirements are seven groups of per-slot lists (the goal may start when enough slots are
// met); the completion requirements are seven flat arrays whose entries each belong to one part
// (the goal is complete when enough parts are). Evaluation against a player is Evaluate.
//
// Decoded and evaluated on the main thread; read-only once decoded.
class GoalDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    // The seven requirement kinds in the order evaluation visits them.
    enum Kind : uint8_t { kStats, kVariables, kBitFields, kVariableBits, kBitFieldBits, kRequirementSets, kGoals };
    static constexpr size_t kKinds = 7;
    // Prerequisite goals nested deeper than this count as not met: a chain of goals from the
    // network must not exhaust the stack.
    static constexpr uint32_t kMaxPrerequisiteDepth = 2048;

    struct KeyedText {
        int32_t key = 0;
        String text;
    };
    using SlotLists = Vector<Vector<GoalRequirement>>;

    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    // Completes the slot and part counts (see the .cpp).
    void PostDecode() override;

    // The number of entries over every start-requirement list.
    [[nodiscard]] int32_t CountStartRequirements() const;

    // The status of the goal for the player on the day: a GoalStatus state or a progress value.
    // Prerequisite goals are fetched through the goal's own manager; one that is missing, still
    // loading, part of a cycle or nested too deep counts as not met.
    [[nodiscard]] int32_t Evaluate(GoalPlayerState& player, int32_t day, GoalMemo& memo) const;
    [[nodiscard]] bool CheckStartRequirements(GoalPlayerState& player, int32_t day, GoalMemo& memo) const;
    // Evaluate with a fresh memo sized for kFreshBuckets goals.
    [[nodiscard]] int32_t EvaluateFresh(GoalPlayerState& player, int32_t day) const;

    String primaryText;
    // Sorted by key, unique keys.
    Vector<KeyedText> keyedTexts;
    bool disabled = false;
    int32_t groupId = -1;
    int32_t subgroupId = -1;
    int32_t referenceId = -1;
    int32_t points = 0;
    int32_t extraByte = 0;
    bool switchA = true;
    std::array<int32_t, 3> byteTriple { -1, -1, -1 };
    int32_t secondaryId = -1;
    bool switchB = false;
    int32_t satisfiedUntilDay = -1;
    String secondaryText;
    // Start requirements by kind, each indexed by slot.
    std::array<SlotLists, kKinds> start;
    Vector<int32_t> slotRequiredCounts;
    int32_t requiredSlots = -1;
    // Completion requirements by kind.
    std::array<Vector<GoalRequirement>, kKinds> parts;
    Vector<int32_t> partRequiredCounts;
    int32_t requiredParts = -1;
    Vector<int32_t> partEntryCounts;

    // The value of one sum-kind entry (stats, variables, variable bits summed over its ids).
    [[nodiscard]] static int64_t SumValue(Kind kind, const GoalRequirement& entry, GoalPlayerState& player);
    // The bit of one bit-kind entry.
    [[nodiscard]] static int32_t BitValue(Kind kind, const GoalRequirement& entry, GoalPlayerState& player);

private:
    // The status of a prerequisite goal: from the memo when present, else evaluated (and stored
    // when `store`); 0 (not met) for a goal that cannot be had or that closes a cycle.
    [[nodiscard]] int32_t PrerequisiteStatus(int32_t goalId, GoalPlayerState& player, int32_t day, GoalMemo& memo,
                                             bool store) const;
    [[nodiscard]] size_t TotalPartEntries() const;
};

} // namespace hvn
