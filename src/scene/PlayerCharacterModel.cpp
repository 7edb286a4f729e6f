/*
 * Gives a player its model and keeps the scene node's bounds in step with it. UpdateModel builds
 * through the model set, and the override methods change that set's slots. Releasing or resetting
 * drops the remembered model, so the next ready one sets the bounds again.
 */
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
    // Asked for again on each call while it is still null.
    if (appearanceModels->partDefinitions == nullptr)
        appearanceModels->partDefinitions = services->AppearanceParts();
    const ArchiveStatus status = appearanceModels->BuildModel(*models, out);
    if (status != ArchiveStatus::Ready)
        return status;
    // A look taken from the recent ones is as new to the node as one just built.
    if (out.IsReady() && out.GetModel().Get() != m_boundsModel.Get()) {
        if (SceneNode* node = Node())
            node->SetLocalBounds(out.GetModel()->bounds);
        // Holding a reference keeps the old model's address from being reused, so the pointer
        // comparison above stays reliable.
        m_boundsModel = out.GetModel();
    }
    return ArchiveStatus::Ready;
}

namespace {

bool SetModelOverride(ModelResourceSet& set, uint8_t kind, int32_t value)
{
    return value < 0 ? set.RemoveOverride(kind) : set.ApplyOverride(kind, uint32_t(value));
}

} // namespace

bool PlayerCharacter::SetResourcePasses(int32_t first, int32_t second)
{
    if (!appearanceModels)
        return false;
    // Both results are stored before they are combined: a short-circuiting || on the calls would
    // skip kind 0 whenever kind 1 changed.
    const bool firstChanged = SetModelOverride(*appearanceModels, 1, first);
    const bool secondChanged = SetModelOverride(*appearanceModels, 0, second);
    return firstChanged || secondChanged;
}

bool PlayerCharacter::RebindResourcePasses()
{
    if (!appearanceModels)
        return false;
    const bool firstChanged = appearanceModels->RemoveOverride(1);
    const bool secondChanged = appearanceModels->RemoveOverride(0);
    return firstChanged || secondChanged;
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
    // Only phase 0 forgets the bounds model, while the model set hears of every phase.
    if (phase == 0)
        m_boundsModel.Reset();
    if (appearanceModels)
        appearanceModels->OnDeviceReset(phase != 0);
}

} // namespace hvn
