/*
 * Moves one shader effect to a new level through the set's own virtual calls.
 */
#include "settings/OptionEffectSet.h"

namespace hvn {

bool OptionEffectSet::SetEffectLevel(int32_t id, int32_t level)
{
    if (!IsSupported(id) || EffectLevel(id) == level)
        return true;
    SetStoredLevel(id, level);
    if (Reconfigure(id, level))
        return true;
    Disable(id);
    return false;
}

}
