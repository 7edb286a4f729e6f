#pragma once

// Construction through one table: each row is one step of the once-run construction of the
// application's subsystem objects, in the fixed order the steps run. A row builds and installs
// its object and answers the object's mode listener (null for an object that is not one); a row
// whose class the application does not have yet has no build step and is skipped.
//
// Main thread only.

#include "app/AppMode.h"

#include <cstdint>
#include <functional>
#include <span>

namespace hvn {

template <typename Owner>
struct CreationStep {
    int32_t step = 0;
    const char* member = nullptr;
    // Whether the object is told of mode changes once installed.
    bool listener = false;
    // Builds the object, installs it in its member (the member takes the new object, then the
    // previous one is released) and answers its listener. Null: not built yet.
    AppModeListener* (*build)(Owner&) = nullptr;
};

// Whether the steps are numbered 1, 2, ... without gaps. Checked with static_assert.
template <typename Owner, size_t N>
[[nodiscard]] constexpr bool IsNumberedInOrder(const CreationStep<Owner> (&steps)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (steps[i].step != int32_t(i + 1))
            return false;
    }
    return true;
}

// Called for a step without a build step; answers the object's listener, or null.
template <typename Owner>
using CreationStandIn = std::function<AppModeListener*(const CreationStep<Owner>&)>;

// Runs the rows in order: builds each, then appends the listener of a listener row through
// `append`. A row without a build step goes to `standIn` when one is given. `done(row, built)`
// hears of every row; the run ends after a row for which `failed()` answers true.
template <typename Owner, typename Append, typename Done, typename Failed>
void RunCreation(std::span<const CreationStep<Owner>> steps, Owner& owner, const CreationStandIn<Owner>& standIn,
                 Append&& append, Done&& done, Failed&& failed)
{
    for (const CreationStep<Owner>& row : steps) {
        AppModeListener* listener = nullptr;
        bool built = false;
        if (row.build) {
            listener = row.build(owner);
            built = true;
        } else if (standIn) {
            listener = standIn(row);
        }
        if (row.listener && listener)
            append(listener);
        done(row, built);
        if (failed())
            return;
    }
}

} // namespace hvn
