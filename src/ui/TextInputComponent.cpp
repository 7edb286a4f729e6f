// Text inputs: settings, focus, the mouse, scrolling and the numeric value.

#include "ui/TextInputComponent.h"

#include "core/PacketBuffer.h"
#include "text/FontFace.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// The largest int32_t, used as a wrap width that leaves lines unbroken. Update sets a narrower
// width for multi-line inputs only.
constexpr int32_t kUnwrapped = 2147483647;

} // namespace

TextInputComponent::TextInputComponent(InterfaceStore* owner, uint16_t kind)
    : Component(owner, 13, kind), buffer(SharedPtr<FontFace>(), kUnwrapped, 0, true)
{
}

TextInputComponent::~TextInputComponent()
{
    // Whichever component holds the focus loses it: the interface cannot tell whether the holder
    // was reached through this input (a Tab move, a drop-down opened from it).
    if (ComponentServices* services = Services()) {
        focused = 0;
        services->ClearKeyboardFocus();
    }
    caret = 0;
    anchor = 0;
}

// Null while the input has no store or the store has no services, so callers test the result.
ComponentServices* TextInputComponent::Services() const
{
    return store != nullptr ? store->Services() : nullptr;
}

// A length of 0 stands for the default, and anything above the limit is cut to the limit.
uint16_t TextInputComponent::NormalisedLength(uint16_t length)
{
    if (length == 0)
        return kDefaultMaximumLength;
    return length > kMaximumLengthLimit - 1 ? kMaximumLengthLimit : length;
}

void TextInputComponent::Configure(uint8_t secondMode, uint8_t mode, uint16_t length)
{
    secondInputMode = secondMode;
    inputMode = mode;
    maximumLength = NormalisedLength(length);
    // A new mask mode changes what is laid out, so existing text is laid out again. An empty
    // buffer or one without a face has nothing to lay out.
    if (buffer.MaskMode() != secondMode) {
        buffer.SetMaskMode(secondMode);
        if (buffer.Count() != 0 && buffer.Face() != nullptr)
            buffer.LayoutRange(0, buffer.Count(), false);
    }
}

// The reads follow the layout of the record, so their order must not change.
void TextInputComponent::Decode(PacketBuffer& record, int32_t version)
{
    interactive = record.ReadU8() == 1 ? 1 : 0;
    inputMode = record.ReadU8();
    secondInputMode = record.ReadU8();
    maximumLength = record.ReadU16();
    // Records up to version 6 lack this byte; reading it from them would shift every later field.
    if (version > 6)
        inputStyle = record.ReadU8();
    // Records store transparency; components keep opacity.
    alpha = uint8_t(~record.ReadU8());
    colour = record.ReadU32();
    graphic.Decode(record, version);
    text.Decode(record, version);
    scrollbar.Decode(record, version);
    maximumLength = NormalisedLength(maximumLength);
}

void TextInputComponent::SetInteractive(bool on)
{
    interactive = on ? 1 : 0;
    if (!on && focused)
        OnFocusLost();
}

// The UTF-8 copy is rebuilt only when marked stale, so whatever edits the buffer must set
// m_cacheStale or the old text is returned.
String TextInputComponent::CurrentText() const
{
    if (m_cacheStale) {
        buffer.ToUtf8(m_textCache);
        m_cacheStale = 0;
    }
    return m_textCache;
}

void TextInputComponent::TextBox(int32_t x, int32_t y, int32_t& boxX, int32_t& boxY, int32_t& boxWidth,
                                 int32_t& boxHeight) const
{
    boxX = x;
    boxY = y;
    boxWidth = computedWidth;
    boxHeight = computedHeight;
    graphic.ShrinkByInsets(boxX, boxY, boxWidth, boxHeight);
    // A margin of 2 pixels on each side, inside the insets: a width of 100 left by the insets
    // becomes 96.
    boxX += 2;
    boxY += 2;
    boxWidth -= 4;
    boxHeight -= 4;
}

int32_t TextInputComponent::LineHeight() const
{
    return buffer.Face() != nullptr ? buffer.Face()->lineHeight : 0;
}

void TextInputComponent::AdvanceBlink(float seconds)
{
    // Keeps the phase within one period, even after a frame longer than several periods.
    blinkPhase = std::fmod(blinkPhase + seconds, kBlinkPeriod);
}

// A single-line caret is also limited by the box: with lines of 20 in a box of 15 it is 13 high.
int32_t TextInputComponent::CaretHeight(int32_t boxHeight) const
{
    const int32_t lineHeight = LineHeight();
    return int32_t(float(IsMultiLine() ? lineHeight : std::min(boxHeight, lineHeight)) * 0.9f);
}

int32_t TextInputComponent::TextHeight() const
{
    // An entry's y is the top of its line, so a last line at 40 with height 20 gives 60.
    return buffer.Count() == 0 ? 0 : buffer.Entry(buffer.Count() - 1).y + LineHeight();
}

int32_t TextInputComponent::TextWidth() const
{
    return buffer.GetContentWidth();
}

void TextInputComponent::ClearFrameFlags()
{
    changed = 0;
    immediate = 0;
}

void TextInputComponent::OnFocusGained()
{
    // A repeated call must not move a caret the user has already placed.
    if (focused)
        return;
    focused = 1;
    blinkPhase = 0.0f;
    eventState = 0;
    caret = buffer.Count();
    anchor = caret;
    ScrollCaretIntoView();
}

void TextInputComponent::OnFocusLost()
{
    ComponentServices* services = Services();
    if (services == nullptr)
        return;
    focused = 0;
    // The manager forgets the holder before it calls back, so this does not come round again.
    services->ClearKeyboardFocus();
    caret = 0;
    anchor = 0;
    if (inputMode == 3)
        NormaliseNumber();
}

std::optional<int32_t> TextInputComponent::GetNumericValue() const
{
    if (inputMode != 2 && inputMode != 3)
        return std::nullopt;
    // Empty text counts as 0, while text that does not parse gives no value.
    if (buffer.Count() == 0)
        return 0;
    int32_t value = 0;
    // An amount is never negative: a negative number is no amount rather than one the server
    // would read as a huge unsigned value.
    if (!ParseInputNumber(CurrentText(), inputMode == 3, value) || value < 0)
        return std::nullopt;
    return value;
}

// Scrolling stops where the last line is at the top of the box. The sum is done in 64 bits so that
// it cannot overflow before the clamp. The return value is the distance asked for, not the
// distance moved: from 90 with a limit of 100, a step of 30 ends at 100 and returns 30.
int32_t TextInputComponent::ScrollBy(int32_t pixels)
{
    const size_t count = buffer.Count();
    const int32_t lastY = count != 0 ? buffer.Entry(count - 1).y : 0;
    if (count == 0 || lastY <= 0) {
        scroll = 0;
        return 0;
    }
    scroll = int32_t(std::clamp<int64_t>(int64_t(scroll) + pixels, 0, lastY));
    return pixels;
}

// Multi-line inputs move scroll in pixels; single-line inputs move firstVisible, the entry shown
// at the left edge.
void TextInputComponent::ScrollCaretIntoView()
{
    int32_t boxX = 0;
    int32_t boxY = 0;
    int32_t visibleWidth = 0;
    int32_t visibleHeight = 0;
    TextBox(0, 0, boxX, boxY, visibleWidth, visibleHeight);
    const size_t count = buffer.Count();
    const int32_t lineHeight = LineHeight();
    if (IsMultiLine()) {
        int32_t change = 0;
        if (caret == 0) {
            change = -scroll;
        } else if (caret > count) {
            if (count != 0)
                change = buffer.Entry(count - 1).y + lineHeight;
        } else {
            // The caret stands after entry caret - 1, so that entry's line must be visible. With
            // scroll 0, a visible height of 50 and a line of height 20 at 40, the change is 10.
            const int32_t lineTop = buffer.Entry(caret - 1).y;
            if (lineTop < scroll)
                change = lineTop - scroll;
            else if (lineTop + lineHeight > scroll + visibleHeight)
                change = lineTop + lineHeight - visibleHeight - scroll;
        }
        if (change != 0)
            (void)ScrollBy(change);
        return;
    }
    // The caret is at the left edge, so step back one entry to keep the character before it in
    // view.
    if (firstVisible == caret && caret != 0) {
        firstVisible = caret - 1;
        return;
    }
    if (count == 0) {
        firstVisible = 0;
        return;
    }
    const int32_t caretX = buffer.CaretX(std::min(caret, count));
    const size_t last = std::min(caret, count - 1);
    // Starting from the present firstVisible keeps the view still while the caret fits; a caret
    // before it forces a search from the beginning.
    const size_t start = firstVisible < caret ? firstVisible : 0;
    firstVisible = 0;
    for (size_t i = start; i <= last; ++i) {
        // With the caret at x 130 and 100 pixels visible, the first entry at x 30 or beyond is
        // chosen.
        if (caretX - buffer.Entry(i).x <= visibleWidth) {
            firstVisible = i;
            break;
        }
    }
}

void TextInputComponent::Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                                uint8_t)
{
    if (!interactive)
        return;
    if (text.maximumLines == 0)
        text.maximumLines = 1;
    ComponentServices* services = Services();
    SharedPtr<FontFace> face = services != nullptr ? services->FaceOfFont(text.fontId) : SharedPtr<FontFace>();
    // Without services the face is empty too, so the code after this return can use services
    // without testing it.
    if (!face) {
        // Without a font nothing is laid out; the caret still never stands past the text, so a
        // later Backspace or Delete cannot reach beyond it.
        caret = std::min(size_t(text.text.Length()), buffer.Count());
        anchor = std::min(anchor, buffer.Count());
        return;
    }
    // Counts Update calls, and the buffer is told to show the last character until it reaches 0.
    if (revealTimer != 0)
        --revealTimer;
    if (buffer.MaskMode() != secondInputMode) {
        buffer.SetMaskMode(secondInputMode);
        if (buffer.Count() != 0 && buffer.Face() != nullptr)
            buffer.LayoutRange(0, buffer.Count(), false);
    }
    buffer.SetShowLast(revealTimer != 0);
    if (buffer.Face() != face.Get())
        buffer.SetFace(face);

    int32_t boxX = 0;
    int32_t boxY = 0;
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;
    TextBox(absoluteX, absoluteY, boxX, boxY, boxWidth, boxHeight);
    const int32_t lineHeight = LineHeight();
    int32_t originX = boxX;
    int32_t originY = boxY;
    // Runs on each update of a multi-line input, so an unchanged width must cost no new layout.
    auto rewrap = [this](int32_t width) {
        if (buffer.WrapWidth() == width)
            return;
        buffer.SetWrapWidth(width);
        if (buffer.Count() != 0)
            buffer.LayoutRange(0, buffer.Count(), false);
    };
    // The origin follows the alignment so that the pointer can be turned into a text position
    // below: text 60 wide centred in 100 starts 20 in.
    if (!IsMultiLine()) {
        const int32_t width = TextWidth();
        if (text.horizontalAlignment == 1)
            originX = boxX + (boxWidth - width) / 2;
        else if (text.horizontalAlignment == 2)
            originX = boxX + boxWidth - width;
        if (text.verticalAlignment == 1)
            originY = boxY + (boxHeight - lineHeight) / 2;
        else if (text.verticalAlignment == 2)
            originY = boxY + boxHeight - lineHeight;
    } else if ((scrollbar.flags & Scrollbar::kFlagHiddenWhileFits) != 0 && TextHeight() <= boxHeight) {
        rewrap(boxWidth);
        scrollbar.flags &= uint8_t(~Scrollbar::kFlagPressed);
        scrollbar.part = Scrollbar::kPartNone;
        scrollbar.pressState = 0;
        firstVisible = 0;
        scroll = 0;
        scrollMomentum = 0;
    } else {
        // Leaves room for the scrollbar beside the text.
        rewrap(boxWidth - scrollbar.thickness);
        // Scrolling coasts: a momentum of 40 moves by 40, 20, 10, 5 and 2 over successive calls,
        // then stops.
        if (scrollMomentum >= -1 && scrollMomentum <= 1) {
            scrollMomentum = 0;
        } else {
            (void)ScrollBy(scrollMomentum);
            scrollMomentum /= 2;
        }
        if (inside) {
            // One wheel notch moves a quarter of a line. The step is applied at once and also
            // added to the momentum.
            const int32_t step = int32_t(float(lineHeight) * 0.25f) * services->WheelNotches();
            scrollMomentum += step != 0 ? ScrollBy(step) : 0;
        }
        firstVisible = buffer.IndexAtPoint(0, scroll);

        const int32_t textHeight = TextHeight();
        const int32_t content = textHeight != 0 ? textHeight + boxHeight - lineHeight : boxHeight - lineHeight;
        Scrollbar::Mouse mouse;
        services->PointerPosition(mouse.x, mouse.y);
        mouse.held = pressed;
        mouse.hasEvent = pressInside && services->PendingPress(mouse.eventX, mouse.eventY);
        const int32_t before = scroll;
        const Scrollbar::Rect box { boxX, boxY, boxWidth, boxHeight };
        const Scrollbar::Input input = scrollbar.HandleInput(mouse, boxX + boxWidth - scrollbar.thickness, boxY,
                                                             scrollbar.thickness, boxHeight, box, scroll, content,
                                                             lineHeight);
        // A press taken by the scrollbar must not go on to move the caret or take the focus.
        if (input.taken) {
            if (input.value != before && input.value != scroll)
                (void)ScrollBy(input.value - scroll);
            return;
        }
    }

    // A held button counts as well as a new press, so dragging keeps moving the caret.
    if (!pressInside && !pressed)
        return;
    eventState = 0;
    services->SetKeyboardFocus(this);
    focused = 1;
    blinkPhase = 0.0f;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    services->PointerPosition(pointerX, pointerY);
    int32_t mx = pointerX - originX;
    const int32_t my = pointerY - originY;
    if (mx > boxWidth || my > boxHeight) {
        caret = buffer.Count();
    } else {
        // The text is shown from firstVisible on, so its x is added: 12 pixels in, with that entry
        // at 30, means 42.
        if (buffer.Count() != 0 && firstVisible < buffer.Count())
            mx += buffer.Entry(firstVisible).x;
        caret = buffer.IndexAtPoint(mx, my + scroll);
    }
    ScrollCaretIntoView();
    // Only a new press moves the anchor; during a drag it stays, and the range between it and the
    // caret grows.
    if (pressInside)
        anchor = caret;
}

} // namespace hvn
