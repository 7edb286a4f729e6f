#pragma once

#include "core/FixedString.h"
#include "core/String.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// What the option menu's texts are made of for one option: the kind number of its record, its
// texts and its icon sprite ids.
struct MiniMenuOptionRecord {
    int32_t kindNumber = 0;
    String firstText;
    String secondText;
    String alternativeText;
    Vector<uint32_t> iconSpriteIds;
};

// The two state flags of the option menu that decide whether options are described at all.
struct MiniMenuStateFlags {
    bool first = false;
    bool second = false;
};

// The integer and the three strings the script operations that describe an option menu entry
// push, in push order. Main thread (script execution).
struct MiniMenuOptionTexts {
    int32_t number = 0;
    String first;
    String second;
    // One sprite tag per icon, built in inline room.
    FixedString<512> icons;

    // Describes the option in slot (null: no option) of a menu with the given flags.
    static void PushOptionTexts(MiniMenuOptionTexts& out, const MiniMenuStateFlags& flags,
                                const MiniMenuOptionRecord* slot);
};

} // namespace hvn
