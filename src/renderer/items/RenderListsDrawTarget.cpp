#include "renderer/items/RenderListsDrawTarget.h"

#include "models/Model.h"

#include <algorithm>

namespace hvn {

void RenderListsDrawTarget::DrawModel(Model& model)
{
    SubmitModelToRenderLists(model, m_lists, m_settings, m_view, m_effects);
}

int32_t RenderListsDrawTarget::DrawAttached(ParticleBatch& batch)
{
    if (std::find(m_attached.begin(), m_attached.end(), &batch) == m_attached.end())
        m_attached.push_back(&batch);
    return 0;
}

} // namespace hvn
