// The small questions others ask of a non-player character, answered from its definitions.
#include "scene/NonPlayerCharacter.h"

#include "definitions/TransformableDefinition.h"

namespace hvn {

namespace {

// The definition fields these answers are read from.
int32_t HeightOf(const TransformableDefinition& d)
{
    return d.id139;
}
int32_t MovementSetOf(const TransformableDefinition& d)
{
    return d.number127;
}
bool CurvedMovement(const TransformableDefinition& d)
{
    return d.flag178;
}

} // namespace

int32_t NonPlayerCharacter::GetMovementSetId() const
{
    if (movementSetOverride != -1)
        return movementSetOverride;
    if (movementSetId != -1)
        return movementSetId;
    if (ActiveDefinition() && MovementSetOf(*ActiveDefinition()) != -1)
        return MovementSetOf(*ActiveDefinition());
    return BaseDefinition() ? MovementSetOf(*BaseDefinition()) : -1;
}

int32_t NonPlayerCharacter::GetHeight() const
{
    if (ActiveDefinition() && HeightOf(*ActiveDefinition()) != -1)
        return HeightOf(*ActiveDefinition());
    return Character::GetHeight();
}

bool NonPlayerCharacter::UsesCurvedMovement() const
{
    return BaseDefinition() && CurvedMovement(*BaseDefinition());
}

} // namespace hvn
