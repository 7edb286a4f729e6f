#pragma once

#include "script/ScriptRenderSteps.h"

namespace hvn {

class RenderStepList;
struct Subsystems;

// The loading-screen operations' view of the renderer's stepped work. The renderer is looked up
// at every call, so that one rebuilt by start-up is followed; without a renderer there are no
// steps and the switch does nothing.
//
// Main thread only.
class AppRenderSteps final : public ScriptRenderSteps {
public:
    explicit AppRenderSteps(Subsystems& subsystems)
        : m_subsystems(subsystems)
    {
    }

    // Null while no renderer exists.
    [[nodiscard]] RenderStepList* Target() const;

    [[nodiscard]] uint32_t StepCount() const override;
    [[nodiscard]] uint32_t StepsDone() const override;
    void SetStepsEnabled(bool enabled) override;

private:
    Subsystems& m_subsystems;
};

} // namespace hvn
