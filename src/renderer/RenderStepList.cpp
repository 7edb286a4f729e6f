#include "renderer/RenderStepList.h"

#include <utility>

namespace hvn {

void RenderStepList::Add(Step step)
{
    if (step)
        m_steps.push_back(std::move(step));
}

void RenderStepList::Advance()
{
    if (!m_enabled || m_counter >= m_steps.size())
        return;
    // The counter moves before the step runs, so a step that reads the progress sees itself
    // counted; the step runs from a copy, as one that adds steps may move the list.
    const Step step = m_steps[m_counter++];
    step();
}

} // namespace hvn
