#include "vars/Markup.h"

#include "core/String.h"
#include "core/TextEncoding.h"

namespace hvn {

void EscapeMarkup(String& out, const String& in)
{
    size_t position = 0;
    const size_t length = in.Length();
    while (position < length) {
        // The decoder answers a four-byte form (a code point above 0xFFFF) as one replacement
        // character, so those are told apart by their lead byte.
        bool beyondBmp = uint8_t(in[position]) >= 0xF0;
        uint32_t cp = Utf8DecodeNext(in.CStr(), position, length);
        if (beyondBmp)
            continue;
        if (cp == '<')
            out.AppendCString("<lt>");
        else if (cp == '>')
            out.AppendCString("<gt>");
        else
            (void)out.AppendCodePoint(cp);
    }
}

String ChatIconPrefix(int32_t icon)
{
    String out;
    out.Reserve(9);
    out.AppendFormat("<img=%d>", icon);
    return out;
}

namespace Markup {

String EscapeText(const String& text)
{
    String out;
    EscapeMarkup(out, text);
    return out;
}

} // namespace Markup
} // namespace hvn
