#pragma once

namespace hvn {

class String;

namespace Markup {

// The text made safe to show through the text markup: "<" becomes "<lt>", ">" becomes "<gt>",
// code point 0 and code points above 0xFFFF are dropped, everything else is kept. Any thread.
[[nodiscard]] String EscapeText(const String& text);

} // namespace Markup
} // namespace hvn
