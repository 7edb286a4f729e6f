/*
 * Describes one menu entry for scripts; the strings are cleared first because both early returns
 * must leave them empty. A set first flag outranks the record, and a record's kind number of 0 is
 * pushed as 5.
 */
#include "text/MiniMenuOptionTexts.h"

namespace hvn {

void MiniMenuOptionTexts::PushOptionTexts(MiniMenuOptionTexts& out, const MiniMenuStateFlags& flags,
                                          const MiniMenuOptionRecord* slot)
{
    out.first.Clear();
    out.second.Clear();
    out.icons.Clear();
    if (flags.first) {
        out.number = flags.second ? 0 : 6;
        return;
    }
    if (slot == nullptr) {
        out.number = 0;
        return;
    }
    out.number = slot->kindNumber != 0 ? slot->kindNumber : 5;
    out.first.Assign(slot->firstText);
    // The alternative text is used only when the second text is empty.
    out.second.Assign(slot->secondText.Length() != 0 ? slot->secondText : slot->alternativeText);
    for (uint32_t id : slot->iconSpriteIds)
        out.icons.AppendFormat("<sprite=%d>", int32_t(id));
}

} // namespace hvn
