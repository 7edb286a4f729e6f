#include "vars/Markup.h"

#include "core/String.h"
#include "core/TextEncoding.h"

namespace hvn::Markup {

String EscapeText(const String& text)
{
    String out;
    size_t position = 0;
    const size_t length = text.Length();
    while (position < length) {
        // The decoder answers a four-byte form (a code point above 0xFFFF) as one replacement
        // character, so those are told apart by their lead byte.
        bool beyondBmp = uint8_t(text[position]) >= 0xF0;
        uint32_t cp = Utf8DecodeNext(text.CStr(), position, length);
        if (cp == 0 || beyondBmp)
            continue;
        if (cp == '<') {
            out.AppendCString("<lt>");
            continue;
        }
        if (cp == '>') {
            out.AppendCString("<gt>");
            continue;
        }
        Utf8AppendCodePoint(cp, out);
    }
    return out;
}

} // namespace hvn::Markup
