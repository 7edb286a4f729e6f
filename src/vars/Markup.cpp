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
        char bytes[3];
        size_t n;
        if (cp < 0x80) {
            bytes[0] = char(cp);
            n = 1;
        } else if (cp < 0x800) {
            bytes[0] = char(0xC0 | (cp >> 6));
            bytes[1] = char(0x80 | (cp & 0x3F));
            n = 2;
        } else {
            bytes[0] = char(0xE0 | (cp >> 12));
            bytes[1] = char(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = char(0x80 | (cp & 0x3F));
            n = 3;
        }
        out.Append(bytes, bytes + n);
    }
    return out;
}

} // namespace hvn::Markup
