/*
 * Reports the size and counter of the renderer's step list and switches the list on or off,
 * fetching it through Target at each call so that no pointer to it is kept.
 */
#include "app/AppRenderSteps.h"

#include "app/Subsystems.h"
#include "renderer/RenderStepList.h"
#include "renderer/Renderer.h"

namespace hvn {

RenderStepList* AppRenderSteps::Target() const
{
    return m_subsystems.renderer ? &m_subsystems.renderer->Steps() : nullptr;
}

uint32_t AppRenderSteps::StepCount() const
{
    const RenderStepList* steps = Target();
    return steps != nullptr ? uint32_t(steps->Size()) : 0;
}

uint32_t AppRenderSteps::StepsDone() const
{
    const RenderStepList* steps = Target();
    return steps != nullptr ? steps->Counter() : 0;
}

void AppRenderSteps::SetStepsEnabled(bool enabled)
{
    if (RenderStepList* steps = Target())
        steps->SetEnabled(enabled);
}

} // namespace hvn
