#pragma once

#include "handlers/TargetedInterfaceLinks.h"

#include <functional>

namespace hvn {

class ScriptRunner;

// Runs the trigger scripts of the interfaces the server attached to world targets, on the
// application's script runner: the script of (trigger, interface id, any category) with the
// target's argument as int local 0 and a limit of 500,000 instructions. A run only starts while
// the runner is idle (nothing executing, nothing suspended) and the script is loaded; otherwise
// that check's run is dropped, as the link is checked again on the next pass.
//
// Main thread only.
class AppTargetTriggers final : public TargetTriggerRunner {
public:
    // The runner is asked for on every run, as the script machine is made after the handlers;
    // null: nothing runs.
    explicit AppTargetTriggers(std::function<ScriptRunner*()> runner) : m_runner(std::move(runner)) {}

    void RunTargetTrigger(int32_t trigger, int32_t subject, int32_t argument,
                          const WorldTargetQuery& target) override;

private:
    std::function<ScriptRunner*()> m_runner;
};

} // namespace hvn
