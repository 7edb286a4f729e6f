/*
 * Turns a glyph byte into its code point, consulting the Windows-1252 table only for 128 to 159,
 * where 0 means undefined.
 */
#include "text/GlyphCodes.h"

#include "core/TextEncoding.h"

namespace hvn {

uint32_t GlyphCodePoint(uint8_t b)
{
    constexpr uint32_t kQuestionMark = '?';
    if (b == 0)
        return kQuestionMark;
    if (b < 128 || b >= 160)
        return b;
    const uint32_t code = Cp1252ToCodePoint(b);
    return code == 0 ? kQuestionMark : code;
}

} // namespace hvn
