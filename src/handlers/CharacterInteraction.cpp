/*
 * Records a character's interaction target; a changed index or kind drops the reference resolved
 * for the old one.
 */
#include "handlers/Characters.h"

namespace hvn {

void Character::SetInteractionTarget(int32_t index, int32_t kind)
{
    if (index == m_interaction.index && kind == m_interaction.kind)
        return;
    m_interaction.resolved = WeakPtr<Character>();
    m_interaction.index = index;
    m_interaction.kind = kind;
}

} // namespace hvn
