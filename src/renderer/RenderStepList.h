#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

// Work the renderer spreads over frames: a list of steps run one a frame, in order, while the
// step switch is on, with the count of steps done so far. A loading screen switches it on and
// shows how far it got; the counter never passes the number of steps, and switching off only
// pauses the walk.
//
// Main thread only (the frame's upkeep and the script operations both run there).
class RenderStepList {
public:
    using Step = std::function<void()>;

    // Appends a step behind those already listed; an empty step is ignored.
    void Add(Step step);

    [[nodiscard]] size_t Size() const { return m_steps.size(); }
    [[nodiscard]] uint32_t Counter() const { return m_counter; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    // The frame's upkeep: while switched on and steps are left, runs the step at the counter and
    // advances the counter past it.
    void Advance();

private:
    std::vector<Step> m_steps;
    uint32_t m_counter { 0 };
    bool m_enabled { false };
};

} // namespace hvn
