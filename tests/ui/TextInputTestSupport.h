/*
 * Gives a text input predictable surroundings, so tests can work out carets and widths by hand.
 * TestServices hands out the face and clipboard and answers pointer, wheel and canvas queries from
 * public members, which a test sets before it calls Update. Setting or clearing the focus calls
 * back into the target through OnFocusGained and OnFocusLost. Key and Typed build the two kinds of
 * event a test feeds to HandleKeyEvent.
 */
#pragma once
// Text inputs in tests: a font face with round metrics, a clipboard in memory, and component
// services whose pointer, wheel and focus the test sets and watches.

#include "core/HeapShared.h"
#include "text/FontFace.h"
#include "ui/Clipboard.h"
#include "ui/ComponentServices.h"
#include "ui/FocusTarget.h"
#include "ui/TextInputComponent.h"
#include "vars/KeyEvent.h"

#include <string>

namespace kiln_test {

// Every character advances 10 pixels, '*' 7; lines are 16 apart.
inline hvn::SharedPtr<hvn::FontFace> InputFace(int32_t lineHeight = 16)
{
    hvn::SharedPtr<hvn::FontFace> face = hvn::FontFace::MakeShared();
    face->version = 0;
    for (hvn::GlyphMetrics& glyph : face->metrics)
        glyph.advance = 10;
    // Has to follow the loop, which would set it back to 10.
    face->metrics['*'].advance = 7;
    face->lineHeight = lineHeight;
    return face;
}

class MemoryClipboard : public hvn::Clipboard {
public:
    bool SetText(const hvn::String& value) override
    {
        text = value.CStr();
        ++sets;
        return true;
    }
    bool GetText(hvn::String& out) override
    {
        // The output is written even when the clipboard is empty; the result alone tells the two
        // cases apart.
        out = hvn::String(text.c_str());
        return !text.empty();
    }
    std::string text;
    int sets = 0;
};

// Focus as the interface manager keeps it: the holder is forgotten before it is told.
class TestServices : public hvn::ComponentServices {
public:
    void SetKeyboardFocus(hvn::FocusTarget* target) override
    {
        // The old holder hears of its loss before the new one is installed. Focusing the current
        // holder again skips the loss but repeats OnFocusGained.
        if (Holder() != nullptr && Holder() != target)
            ClearKeyboardFocus();
        holderComponent = target != nullptr ? target->GetOwner() : hvn::ComponentPtr();
        // A target whose owner is no longer alive is not accepted, and the focus ends up empty.
        holder = holderComponent.Lock() ? target : nullptr;
        if (holder != nullptr)
            holder->OnFocusGained();
    }
    void ClearKeyboardFocus() override
    {
        // The locked pointer keeps the component alive through OnFocusLost. With the members
        // cleared first, a nested call finds no holder and cannot recurse.
        hvn::ComponentPtr alive = holderComponent.Lock();
        hvn::FocusTarget* target = holder;
        holder = nullptr;
        holderComponent = hvn::ComponentWeakPtr();
        if (alive && target != nullptr)
            target->OnFocusLost();
    }
    hvn::SharedPtr<hvn::FontFace> FaceOfFont(int32_t id) override { return id == fontId ? face : hvn::SharedPtr<hvn::FontFace>(); }
    hvn::Clipboard* SystemClipboard() override { return &clipboard; }
    void PointerPosition(int32_t& x, int32_t& y) override
    {
        x = pointerX;
        y = pointerY;
    }
    bool PendingPress(int32_t& x, int32_t& y) override
    {
        x = pointerX;
        y = pointerY;
        return pressPending;
    }
    int32_t WheelNotches() const override { return wheel; }
    int32_t CanvasHeight() const override { return canvasHeight; }

    // Checks the weak pointer first, so a destroyed component is never returned through the raw
    // one.
    hvn::FocusTarget* Holder() const { return holderComponent.Lock() ? holder : nullptr; }

    hvn::FocusTarget* holder = nullptr;
    hvn::ComponentWeakPtr holderComponent;
    int32_t fontId = 7;
    hvn::SharedPtr<hvn::FontFace> face = InputFace();
    MemoryClipboard clipboard;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    bool pressPending = false;
    int32_t wheel = 0;
    int32_t canvasHeight = 600;
};

inline hvn::KeyEvent Key(int32_t code, uint32_t modifiers = 0)
{
    hvn::KeyEvent event;
    event.key = code;
    event.modifiers = modifiers;
    return event;
}

inline hvn::KeyEvent Typed(uint32_t codePoint)
{
    hvn::KeyEvent event;
    // A key of -1 marks an event that carries a character and no key.
    event.key = -1;
    event.character = int32_t(codePoint);
    return event;
}

} // namespace kiln_test
