#pragma once

#include "core/String.h"

namespace hvn {

// The system clipboard through SDL, kept out of the console's headers. Text is handed over as it
// is stored (the console's Windows-1252 bytes).
//
// Main thread only (SDL's video thread).

// Puts the text on the clipboard; false when SDL has no clipboard (no video subsystem).
bool SetClipboardText(const String& text);
// The clipboard's text; false, with out empty, when SDL gives none.
bool GetClipboardText(String& out);

} // namespace hvn
