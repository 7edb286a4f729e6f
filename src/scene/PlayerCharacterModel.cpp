#include "scene/PlayerCharacter.h"

#include "models/Model.h"
#include "scene/CharacterServices.h"
#include "scene/SceneNode.h"

namespace hvn {

ArchiveStatus PlayerCharacter::UpdateModel(AssetHandle& out)
{
    if (!appearanceModels || services == nullptr)
        return ArchiveStatus::Pending;
    const ModelRequestContext* models = services->AppearanceModels();
    if (models == nullptr)
        return ArchiveStatus::Pending;
    if (appearanceModels->partDefinitions == nullptr)
        appearanceModels->partDefinitions = services->AppearanceParts();
    const ArchiveStatus status = appearanceModels->BuildModel(*models, out);
    if (status != ArchiveStatus::Ready)
        return status;
    // A look taken from the recent ones is as new to the node as one just built.
    if (out.IsReady() && out.GetModel().Get() != m_boundsModel.Get()) {
        if (SceneNode* node = Node())
            node->SetLocalBounds(out.GetModel()->bounds);
        m_boundsModel = out.GetModel();
    }
    return ArchiveStatus::Ready;
}

void PlayerCharacter::ReleaseGLObjects()
{
    Character::ReleaseGLObjects();
    m_boundsModel.Reset();
    if (appearanceModels)
        appearanceModels->ReleaseAll();
}

void PlayerCharacter::OnDeviceReset(int32_t phase)
{
    Character::OnDeviceReset(phase);
    if (phase == 0)
        m_boundsModel.Reset();
    if (appearanceModels)
        appearanceModels->OnDeviceReset(phase != 0);
}

} // namespace hvn
