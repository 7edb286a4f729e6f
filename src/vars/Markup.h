#pragma once

#include <cstdint>

namespace hvn {

class String;

// Appends `in` to `out` made safe to show through the text markup: "<" becomes "<lt>", ">"
// becomes "<gt>", code point 0 and code points above 0xFFFF are dropped, everything else is
// kept. `out` is not cleared first. Any thread.
void EscapeMarkup(String& out, const String& in);

// The markup tag that draws icon `icon` in place of itself: "<img=N>". Any thread.
[[nodiscard]] String ChatIconPrefix(int32_t icon);

namespace Markup {

// EscapeMarkup into a new string. Any thread.
[[nodiscard]] String EscapeText(const String& text);
// The same, taking the text: one with nothing to escape comes back without a copy.
[[nodiscard]] String EscapeText(String&& text);

} // namespace Markup
} // namespace hvn
