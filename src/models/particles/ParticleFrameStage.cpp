#include "models/particles/ParticleFrameStage.h"

#include "models/particles/ParticleDefinitionSet.h"

namespace hvn {

void ParticleFrameStage::Run(std::vector<ParticleSystem*>& systems, float dt)
{
    if (m_definitions.NeedsBuild() && m_definitions.Load()) {
        m_split.Wait();
        m_definitions.BuildEmitters();
        m_definitions.BuildEffectors();
        m_definitions.FreeDecoded();
    }
    m_split.Run(m_pool, systems, dt);
}

} // namespace hvn
