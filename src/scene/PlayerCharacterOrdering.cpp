// Where another player stands among the characters sharing its tiles.
#include "scene/PlayerCharacter.h"

#include "scene/OverheadStatus.h"

namespace hvn {

uint16_t PlayerCharacter::OrderingCode(int32_t tick) const
{
    // An excluded player takes no part, before anything else is asked; the local player is
    // always shown over everyone else.
    if (IsExcluded())
        return 0xFFFF;
    if (codeInfo.localPlayer != 0)
        return 0x7FFF;
    // FIXME: the counts of the option menu's pick slots are not added; nothing keeps them yet.
    int32_t key = 0;
    if (!IsHidden())
        key += 1;
    if (marks && !marks->Bars().empty() && !marks->Bars()[0].IsEmpty() &&
        uint32_t(tick) >= marks->Bars()[0].First()->time)
        key += 2;
    key += 4 * (5 - Size());
    key += 256 + (codeInfo.mode != 0 ? 128 : 32);
    if (codeInfo.interactionTarget != 0)
        key += 2047;
    return uint16_t(key + 1);
}

} // namespace hvn
