#pragma once

#include "core/String.h"

namespace hvn {

// The system clipboard as the interface components see it, so that editing can be tested without a
// display. Text is UTF-8 both ways.
//
// Main thread only.
class Clipboard {
public:
    // False when there is no clipboard to write to.
    virtual bool SetText(const String& text) = 0;
    // The clipboard's text; false, with out empty, when there is none.
    virtual bool GetText(String& out) = 0;

protected:
    ~Clipboard() = default;
};

// The clipboard of SDL's video subsystem (X11 selections, Wayland data devices).
//
// Main thread only (SDL's video thread).
class SdlClipboard final : public Clipboard {
public:
    bool SetText(const String& text) override;
    bool GetText(String& out) override;
};

} // namespace hvn
