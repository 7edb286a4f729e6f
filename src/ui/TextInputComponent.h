#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "text/TextEditBuffer.h"
#include "ui/Component.h"
#include "ui/FocusTarget.h"
#include "ui/GraphicProperties.h"
#include "ui/Scrollbar.h"
#include "ui/TextProperties.h"

#include <cstdint>
#include <optional>

namespace hvn {

class Canvas2D;
class ComponentServices;
class Font;
class TextPainter;
struct KeyEvent;

// Type 13: a box the player types text into (names, passwords, chat lines, amounts, searches).
// It keeps its text as laid-out Windows-1252 characters, holds the keyboard focus while it is
// edited, places caret and selection with the mouse and scrolls long text. It runs no hooks: the
// per-frame flags (changed, immediate, eventState) are read by the interface manager after the
// component pass.
//
// Main thread only.
class TextInputComponent : public Component, public WeakSelf<TextInputComponent>, public FocusTarget {
public:
    static constexpr uint16_t kDefaultMaximumLength = 255;
    static constexpr uint16_t kMaximumLengthLimit = 2500;
    // Interface key codes the input handles.
    static constexpr int32_t kTypedCharacter = -1;
    static constexpr int32_t kKeyEscape = 13;
    static constexpr int32_t kKeyA = 48;
    static constexpr int32_t kKeyX = 65;
    static constexpr int32_t kKeyC = 66;
    static constexpr int32_t kKeyV = 67;
    static constexpr int32_t kKeyTab = 80;
    static constexpr int32_t kKeyEnter = 84;
    static constexpr int32_t kKeyBackspace = 85;
    static constexpr int32_t kKeyLeft = 96;
    static constexpr int32_t kKeyRight = 97;
    static constexpr int32_t kKeyUp = 98;
    static constexpr int32_t kKeyDown = 99;
    static constexpr int32_t kKeyDelete = 101;
    static constexpr int32_t kKeyHome = 102;
    static constexpr int32_t kKeyEnd = 103;
    static constexpr uint32_t kModifierShift = 1;
    static constexpr uint32_t kModifierAlt = 2;
    static constexpr uint32_t kModifierCtrl = 4;
    // Updates a freshly typed last character stays readable in mask mode 1.
    static constexpr uint16_t kRevealUpdates = 100;
    // The caret shows for the first half of each period.
    static constexpr float kBlinkPeriod = 1.2f;

    TextInputComponent(InterfaceStore* store, uint16_t contentKind);
    // Drops the keyboard focus, whichever component holds it.
    ~TextInputComponent() override;

    void Decode(PacketBuffer& buffer, int32_t version) override;
    // Reads the skin keys of its kind ("input." or "list."); absent keys keep their values.
    void ApplySkin() override;
    // Disabling a focused input takes its focus away.
    void SetInteractive(bool on) override;
    // Caret and selection from the mouse, wheel scrolling and the scrollbar; the font's arrival.
    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    [[nodiscard]] FocusTarget* AsFocusTarget() override { return this; }
    // The background state row; the text with its selection and blinking caret, or while empty
    // the placeholder or the caret alone; the scrollbar of a multi-line input that scrolls.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;

    // Stores mask mode, filter mode and the maximum length (0 -> 255, above 2,499 -> 2,500); a new
    // mask mode lays the text out again.
    virtual void Configure(uint8_t secondMode, uint8_t mode, uint16_t length);
    [[nodiscard]] static uint16_t NormalisedLength(uint16_t length);

    // The text as UTF-8, rebuilt only after a change.
    [[nodiscard]] virtual String CurrentText() const;
    // Replaces the text (nothing happens when it is the same); characters from the first one the
    // filter refuses are dropped.
    void SetText(const String& value);
    // Empties the input and drops its focus.
    void Clear();

    // The character filter over a Windows-1252 code.
    [[nodiscard]] bool AcceptsCharacter(uint8_t code, bool bypass) const;
    // Replaces the selection with one character.
    void InsertCharacter(uint32_t codePoint, bool bypass);
    // Puts the selection on the clipboard (nothing for a masked input).
    void CopySelection();
    // Filter mode 3: a K or M typed anywhere becomes the text's suffix. True when the code was
    // handled (or refused) here.
    bool HandleSuffixKey(uint32_t code);
    // Filter mode 3: removes leading zeros and fills an empty amount once the input is not edited,
    // and flags an amount that has no value.
    void NormaliseNumber();
    // The amount of filter modes 2 and 3 (empty is 0): none outside 0..2,147,483,647, before or
    // after the K (x 1,000) or M (x 1,000,000) suffix of mode 3.
    [[nodiscard]] std::optional<int32_t> GetNumericValue() const;
    void ScrollCaretIntoView();
    // Multi-line inputs: scrolls by pixels within [0, y of the last line]; answers the request, or
    // 0 when the text has one line.
    int32_t ScrollBy(int32_t pixels);

    // FocusTarget.
    [[nodiscard]] ComponentPtr GetOwner() override { return SharedFromThis(); }
    [[nodiscard]] bool IsOwner(const ComponentPtr& component) override { return component.Get() == this; }
    // Clears the changed and immediate flags at the end of each interface tick.
    void Tick() override { ClearFrameFlags(); }
    void ClearFrameFlags();
    void OnFocusLost() override;
    [[nodiscard]] bool ContainsPoint(int32_t, int32_t) override { return false; }
    [[nodiscard]] bool HandleKeyEvent(const KeyEvent& event) override;
    [[nodiscard]] bool WantsTextInput() override { return true; }
    void OnFocusGained() override;

    // The caret's blink: the phase advances by the frame time, modulo the period; the caret shows
    // while the phase is at most half the period.
    void AdvanceBlink(float seconds);
    [[nodiscard]] bool CaretShown() const { return blinkPhase <= kBlinkPeriod / 2.0f; }
    // The error caret colour while refused input is being reported.
    [[nodiscard]] uint32_t CurrentCaretColour() const { return eventState != 0 ? errorCaretColour : caretColour; }
    // 90 % of the line height; a one-line input also keeps it within its box.
    [[nodiscard]] int32_t CaretHeight(int32_t boxHeight) const;
    // The background sprite holds two states stacked: the upper half while enabled, the lower
    // one otherwise. The row's top as a fraction of the sprite's height.
    [[nodiscard]] float BackgroundStateOffset() const { return interactive != 0 ? 0.0f : 0.5f; }

    // Geometry: the component rectangle at (x, y) less the background's insets, less 2 pixels on
    // every side.
    void TextBox(int32_t x, int32_t y, int32_t& boxX, int32_t& boxY, int32_t& boxWidth, int32_t& boxHeight) const;
    [[nodiscard]] int32_t LineHeight() const;
    // 0 when empty, else the bottom of the last line.
    [[nodiscard]] int32_t TextHeight() const;
    [[nodiscard]] bool IsMultiLine() const { return text.maximumLines >= 2; }
    [[nodiscard]] size_t Count() const { return buffer.Count(); }

    // 1 when input was refused since the last key event; the interface manager sets 2 once it has
    // reported it.
    uint8_t eventState = 0;
    // The text or caret changed by editing this frame; Enter or Escape ended the editing (the
    // committed flag).
    uint8_t changed = 0;
    uint8_t immediate = 0;
    // Filter mode: 0 any character, 1 letters and digits, 2 digits, 3 digits with a K or M suffix.
    uint8_t inputMode = 0;
    // Mask mode: 0 clear, 1 masked but the last character while it is revealed, 2 masked.
    uint8_t secondInputMode = 0;
    uint16_t maximumLength = kDefaultMaximumLength;
    // 1: the arrow keys are left to the interface unless Alt is held.
    uint8_t inputStyle = 0;
    GraphicProperties graphic;
    // Font, alignments, shadow, maximum number of lines, colour and opacity of the text.
    TextProperties text;
    Scrollbar scrollbar;

    // Drawn while the input is empty and not focused.
    String placeholder;
    uint32_t placeholderColour = 0x777777FF;
    uint32_t caretColour = 0xFFFFFFFF;
    uint32_t errorCaretColour = 0xFF0000FF;
    uint32_t selectionColour = 0x77777777;

    TextEditBuffer buffer;
    size_t caret = 0;
    // The other end of the selection.
    size_t anchor = 0;
    // One line: the first character drawn; several lines: the first at the top of the box.
    size_t firstVisible = 0;
    // The next typed character is dropped (after shortcuts, Backspace, Enter and a Tab move).
    uint8_t swallowTextEvent = 0;
    uint8_t focused = 0;
    uint16_t revealTimer = 0;
    float blinkPhase = 0.0f;
    int32_t scroll = 0;
    int32_t scrollMomentum = 0;

private:
    [[nodiscard]] ComponentServices* Services() const;
    [[nodiscard]] uint8_t MaximumLines() const { return text.maximumLines < 1 ? 1 : text.maximumLines; }
    [[nodiscard]] bool HasSelection() const { return anchor != caret; }
    // Whether the character at index is drawn as '*' (mask mode 2, or mode 1 but a revealed last
    // character).
    [[nodiscard]] bool DrawnMasked(size_t index) const;
    // Where the caret stands at position, relative to the text's origin.
    void CaretPosition(size_t position, int32_t& x, int32_t& y) const;
    // The selection's fill, one rectangle per line; lines before the last reach the box's right edge.
    void DrawSelection(Canvas2D& canvas, int32_t originX, int32_t originY, int32_t boxX, int32_t boxWidth,
                       int32_t rowHeight) const;
    // A non-empty input's characters, selection and caret, clipped to the text box.
    void DrawText(const DrawPass& pass, TextPainter& painter, Font& font, int32_t originX, int32_t originY, int32_t boxX,
                  int32_t boxY, int32_t boxWidth, int32_t boxHeight, float seconds);
    // Inserts UTF-8 text at the caret as paste and SetText do; the suffix of mode 3 is handled.
    void InsertText(const String& value);
    // The tail of Backspace, Delete and Ctrl+X.
    void EraseRange(size_t a, size_t b);
    void Paste();
    void MoveFocusToNextInput();
    // Widest line of the text.
    [[nodiscard]] int32_t TextWidth() const;

    mutable String m_textCache;
    mutable uint8_t m_cacheStale = 0;
    // Set while SetText or a paste places the amount's suffix.
    uint8_t m_insertingText = 0;
};

} // namespace hvn
