#pragma once

// Teardown through one table: each row names the stage it belongs to and the step that releases
// one owned object (or runs one shutdown action). The rows run in table order; a row whose stage
// differs from the last one reported reports its stage first, so an empty row marks a stage that
// releases nothing yet. Rows before the first stage use kNoStage and report nothing.
//
// Main thread only: the runner and the release helpers touch the owner's members without a lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace hvn {

inline constexpr int32_t kNoStage = -1;

template <typename Owner>
struct TeardownStep {
    int32_t stage = kNoStage;
    // Null for a stage that only needs reporting, or for a member that does not exist yet but
    // already has its place.
    void (*run)(Owner&) = nullptr;
    // What the row releases, for readers and for tests that check the order; null for a row that
    // only marks its stage.
    const char* member = nullptr;
};

// Whether every row's stage is at least the stage of the row before it, the order in which the
// stages are reported. Checked with static_assert on every real table.
template <typename Owner>
[[nodiscard]] constexpr bool IsOrderedByStage(std::span<const TeardownStep<Owner>> steps)
{
    for (size_t i = 1; i < steps.size(); ++i) {
        if (steps[i].stage < steps[i - 1].stage)
            return false;
    }
    return true;
}

template <typename Owner, size_t N>
[[nodiscard]] constexpr bool IsOrderedByStage(const TeardownStep<Owner> (&steps)[N])
{
    return IsOrderedByStage(std::span<const TeardownStep<Owner>>(steps));
}

// Runs the rows in order. `reportStage` is called once for each stage reached, before that
// stage's first row runs.
template <typename Owner, typename ReportStage>
void RunTeardown(std::span<const TeardownStep<Owner>> steps, Owner& owner, ReportStage&& reportStage)
{
    int32_t reported = kNoStage;
    for (const TeardownStep<Owner>& step : steps) {
        if (step.stage != reported && step.stage != kNoStage) {
            reported = step.stage;
            reportStage(step.stage);
        }
        if (step.run)
            step.run(owner);
    }
}

// Releases an owned object: the member is emptied first, so that nothing reached from the
// object's teardown finds it half torn down, then the object is freed. An empty member is
// skipped.
template <typename T>
void Release(std::unique_ptr<T>& member)
{
    std::unique_ptr<T> taken = std::move(member);
    taken.reset();
}

// The same for an object with a teardown operation of its own, which runs before it is freed.
template <typename T>
void Release(std::unique_ptr<T>& member, void (T::*teardown)())
{
    std::unique_ptr<T> taken = std::move(member);
    if (taken)
        ((*taken).*teardown)();
}

} // namespace hvn
