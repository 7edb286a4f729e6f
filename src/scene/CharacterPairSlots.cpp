#include "scene/Character.h"
#include "scene/CharacterPairSlots.h"

namespace hvn {

bool Character::DecodePairBlock(const uint8_t* block, size_t size, CharacterPairSlots& out)
{
    out.Clear();
    if (size == 0)
        return true;
    const uint8_t flags = block[0];
    size_t at = 1;
    CharacterPairSlots read;
    for (size_t i = 0; i < 8; ++i) {
        if ((flags & (1u << i)) == 0)
            continue;
        // A byte and a big-endian u16 per present slot; a block shorter than its flags promise
        // leaves every slot empty.
        if (size - at < 3)
            return false;
        read.a[i] = block[at];
        const int32_t value = block[at + 1] << 8 | block[at + 2];
        read.b[i] = value == 0xFFFF ? -1 : value;
        at += 3;
    }
    out = read;
    return true;
}

} // namespace hvn
