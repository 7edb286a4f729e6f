/*
 * Copies an appearance into the character's model resource set, creating that set on first use,
 * then drops the handles and resources of the previous look and resets the animation.
 */
#include "scene/AppearanceBody.h"

#include "scene/CharacterServices.h"
#include "scene/PlayerCharacter.h"

#include <memory>

namespace hvn {

void AppearanceBody::Apply(PlayerCharacter& character) const
{
    // The movement set is dropped only when its id changes, so a change of clothes alone keeps the
    // one already held.
    if (!character.movementSet || character.movementSetId != animationSetId) {
        character.movementSetId = animationSetId;
        character.movementSet = {};
    }
    if (!character.appearanceModels) {
        character.appearanceModels = std::make_unique<ModelResourceSet>(slots.size());
        if (character.services != nullptr)
            character.appearanceModels->partDefinitions = character.services->AppearanceParts();
    }
    ModelResourceSet& set = *character.appearanceModels;
    ModelResourceSet::Appearance& look = set.appearance;
    const size_t n = slots.size();
    look.slots.Resize(n);
    look.customisations.Resize(n);
    for (size_t i = 0; i < n; ++i) {
        look.slots[i] = {uint32_t(slots[i].kitId), uint32_t(slots[i].objectId)};
        // A customisation list shorter than the slots is padded with empty pointers, which also
        // overwrites what the previous look left there.
        look.customisations[i] = i < customisations.size() ? customisations[i] : SharedPtr<SlotCustomisation>();
    }
    // Clearing before the resize drops every old handle; a resize alone could keep those of the
    // previous look.
    set.partHandles.Clear();
    set.partHandles.Resize(n);
    look.bytes1.Clear();
    look.bytes2.Clear();
    for (uint8_t b : colourRow1)
        look.bytes1.PushBack(b);
    for (uint8_t b : colourRow2)
        look.bytes2.PushBack(b);
    look.variant = uint32_t(variant);
    set.singleDefinitionId = uint32_t(transformId);
    // The recent looks stay: wearing one of them again takes its model without a build.
    set.modelHandles[0].Reset();
    set.modelHandles[1].Reset();
    set.resources.Clear();
    character.ResetAnimation();
}

} // namespace hvn
