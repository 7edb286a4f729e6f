#pragma once

#include "core/HashTable.h"
#include "definitions/VariableReader.h"

#include <cstdint>

namespace hvn {

// The results of goal evaluation: a progress value 0..10000, or one of these states.
enum GoalStatus : int32_t {
    kGoalDisabled = -4,
    kGoalSatisfied = -3,
    kGoalCompleted = -2,
    kGoalStartBlocked = -1,
    kGoalFullProgress = 10000,
};

// What goal evaluation reads of one player. The layer that owns the player's stats, client
// variables and the requirement sets implements it; an id that names nothing answers 0 (false).
//
// Main thread only.
class GoalPlayerState : public VariableReader {
public:
    // The level of stat `stat`.
    [[nodiscard]] virtual int32_t StatLevel(int32_t stat) = 0;
    // Whether any requirement of requirement set `setId` is met.
    [[nodiscard]] virtual bool RequirementSetMet(int32_t setId) = 0;
};

// The statuses of prerequisite goals met during one top-level evaluation, and the goals whose
// evaluation is under way (so that a prerequisite cycle ends instead of recursing for ever).
//
// Main thread only; private to one top-level call.
class GoalMemo {
public:
    // The fresh memo of a top-level evaluation is sized for this many goals up front.
    static constexpr uint64_t kFreshBuckets = 8192;

    GoalMemo() = default;
    explicit GoalMemo(uint64_t buckets) { m_statuses.InitBuckets(buckets); }
    GoalMemo(const GoalMemo&) = delete;
    GoalMemo& operator=(const GoalMemo&) = delete;

    // Null when the goal has no recorded status.
    [[nodiscard]] const int32_t* Find(int32_t goalId) const { return m_statuses.FindValue(goalId); }
    void Set(int32_t goalId, int32_t status) { m_statuses.FindOrInsert(goalId).iterator->value = status; }
    [[nodiscard]] uint64_t Size() const { return m_statuses.Size(); }
    // Calls visit(goalId, status) for every recorded status.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (auto it = m_statuses.begin(); it != m_statuses.end(); ++it)
            visit(it->key, it->value);
    }

    // Evaluation of a goal is under way: a prerequisite that leads back to it is a cycle.
    [[nodiscard]] bool IsInProgress(int32_t goalId) const { return m_inProgress.FindValue(goalId) != nullptr; }
    [[nodiscard]] uint32_t Depth() const { return m_depth; }

private:
    friend class GoalEvaluationScope;

    HashTable<int32_t, int32_t> m_statuses;
    HashTable<int32_t, uint8_t> m_inProgress;
    uint32_t m_depth = 0;
};

// Marks a goal as under evaluation for the life of the scope. A goal already under way (reached
// again through a cycle) is not marked twice; Nested() tells the caller so.
class GoalEvaluationScope {
public:
    GoalEvaluationScope(GoalMemo& memo, int32_t goalId)
        : m_memo(memo)
        , m_goalId(goalId)
    {
        m_marked = m_memo.m_inProgress.FindOrInsert(goalId).inserted;
        ++m_memo.m_depth;
    }
    ~GoalEvaluationScope()
    {
        --m_memo.m_depth;
        if (m_marked)
            (void)m_memo.m_inProgress.EraseKey(m_goalId);
    }
    GoalEvaluationScope(const GoalEvaluationScope&) = delete;
    GoalEvaluationScope& operator=(const GoalEvaluationScope&) = delete;

private:
    GoalMemo& m_memo;
    int32_t m_goalId;
    bool m_marked = false;
};

} // namespace hvn
