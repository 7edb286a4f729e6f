#include "vars/Markup.h"

#include "core/String.h"
#include "core/TextEncoding.h"

#include <utility>

namespace hvn {

namespace {

// Whether a byte stands for itself in escaped text: a code point below 0x80 other than 0 and the
// two tag brackets.
bool KeptAsIs(uint8_t byte) { return byte != 0 && byte < 0x80 && byte != '<' && byte != '>'; }

} // namespace

void EscapeMarkup(String& out, const String& in)
{
    size_t position = 0;
    const size_t length = in.Length();
    while (position < length) {
        // Runs of plain ASCII, most of any chat line, go across in one piece.
        size_t run = position;
        while (run < length && KeptAsIs(uint8_t(in[run])))
            ++run;
        if (run != position) {
            out.Append(in.CStr() + position, in.CStr() + run);
            position = run;
            continue;
        }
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
    out.Reserve(text.Length());
    EscapeMarkup(out, text);
    return out;
}

String EscapeText(String&& text)
{
    // A text with nothing to escape is its own escaped form: it is handed back as it is. The
    // test runs over every byte without stopping early, which compiles to vector compares.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.CStr());
    const size_t length = text.Length();
    uint32_t escaped = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        escaped |= uint32_t(b == 0 || b >= 0x80 || b == '<' || b == '>');
    }
    if (escaped == 0)
        return std::move(text);
    return EscapeText(static_cast<const String&>(text));
}

} // namespace Markup
} // namespace hvn
