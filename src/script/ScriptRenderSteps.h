#pragma once

#include <cstdint>

namespace hvn {

// The renderer's work spread over frames as the loading-screen operations see it: how many
// steps it has, how many are done, and the switch that lets the frames run them. The application
// wraps the renderer's own list. Main thread only.
class ScriptRenderSteps {
public:
    virtual ~ScriptRenderSteps() = default;
    [[nodiscard]] virtual uint32_t StepCount() const = 0;
    [[nodiscard]] virtual uint32_t StepsDone() const = 0;
    virtual void SetStepsEnabled(bool enabled) = 0;
};

} // namespace hvn
