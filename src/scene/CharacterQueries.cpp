// The small questions others ask of any character: its movement set and its height.
#include "scene/Character.h"

#include "definitions/AnimationSetDefinition.h"
#include "models/Model.h"
#include "scene/CharacterServices.h"

namespace hvn {

namespace {

// The movement set field that gives the height of the characters using it (-1 none).
int32_t HeightOf(const AnimationSetDefinition& set)
{
    return set.extraValue;
}

} // namespace

const AnimationSetDefinition* Character::ResolveMovementSet()
{
    if (movementSet)
        return movementSet.Get();
    const int32_t id = GetMovementSetId();
    if (id == -1 || services == nullptr)
        return nullptr;
    movementSet = services->FindMovementSet(id);
    return movementSet.Get();
}

int32_t Character::GetHeight() const
{
    if (const AnimationSetDefinition* set = MovementSet(); set != nullptr && HeightOf(*set) != -1)
        return HeightOf(*set);
    if (const Model* shown = ShownModel(); shown != nullptr && shown->bounds.max.y >= shown->bounds.min.y)
        return int32_t(shown->bounds.max.y - shown->bounds.min.y);
    return kDefaultHeight;
}

} // namespace hvn
