// Text inputs: typed characters, keys, the clipboard, replacing the text and amounts.

#include "core/TextEncoding.h"
#include "ui/Clipboard.h"
#include "ui/ComponentServices.h"
#include "ui/ComponentWithScroll.h"
#include "ui/TextInputComponent.h"
#include "vars/KeyEvent.h"

#include <algorithm>

namespace hvn {

namespace {

// Both cases count because typed codes are tested as well as stored ones; HandleSuffixKey stores
// capitals.
bool IsSuffix(uint32_t code)
{
    return code == 'K' || code == 'M' || code == 'k' || code == 'm';
}

bool IsDigit(uint32_t code)
{
    return code >= '0' && code <= '9';
}

// The 27 codes Windows-1252 assigns between 0x80 and 0x9F.
bool IsAssignedHighControl(uint8_t code)
{
    // Left out are 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
    return code == 0x80 || (code >= 0x82 && code <= 0x8C) || code == 0x8E || (code >= 0x91 && code <= 0x9C) ||
           code == 0x9E || code == 0x9F;
}

// The number of code points the insertion decodes from the text.
size_t CodePointCount(const char* text, size_t length)
{
    size_t count = 0;
    size_t offset = 0;
    while (offset < length) {
        const size_t before = offset;
        (void)Utf8DecodeNext(text, offset, length);
        // A decoder that does not advance would otherwise keep this loop running forever.
        if (offset == before)
            break;
        ++count;
    }
    return count;
}

} // namespace

bool TextInputComponent::AcceptsCharacter(uint8_t code, bool bypass) const
{
    // Line breaks and the K or M suffix come in this way, as the tests below would refuse them: a
    // newline is not printable and a suffix is no digit.
    if (bypass)
        return true;
    const bool printable = (code >= 32 && code <= 127) || code >= 160 || IsAssignedHighControl(code);
    if (!printable)
        return false;
    switch (inputMode) {
    case 1: return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || IsDigit(code);
    case 2:
    case 3: return IsDigit(code);
    default: return true;
    }
}

void TextInputComponent::InsertCharacter(uint32_t codePoint, bool bypass)
{
    const size_t start = std::min(anchor, caret);
    // The selection goes before the new character is tested, so it is removed even when that
    // character is refused.
    buffer.Erase(anchor, caret);
    caret = std::min(start, buffer.Count());
    // HandleSuffixKey calls back into this method with bypass set, which skips this test and ends
    // the recursion after one level.
    if (inputMode != 3 || bypass || !HandleSuffixKey(codePoint)) {
        bool rejected = false;
        bool inserted = false;
        if (buffer.Count() >= maximumLength) {
            rejected = true;
        } else {
            // Code points beyond the buffer's decoder, and NUL, have no Windows-1252 form either.
            if (codePoint == 0 || codePoint >= 0x10000)
                codePoint = '?';
            String utf8;
            Utf8AppendCodePoint(codePoint, utf8);
            const TextEditInsertResult result =
                buffer.Insert(utf8.CStr(), utf8.Length(), caret,
                              [this, bypass](uint8_t code) { return AcceptsCharacter(code, bypass); }, true,
                              maximumLength, MaximumLines());
            rejected = result.stopped != 0 || result.rejected != 0;
            inserted = result.position > caret;
            caret = size_t(result.position);
        }
        // Only the last character can be shown unmasked, so the reveal starts only when the new
        // one was added at the end.
        if (inserted && caret == buffer.Count())
            revealTimer = kRevealUpdates;
        m_cacheStale = 1;
        changed = 1;
        if (rejected)
            eventState = 1;
    }
    anchor = caret;
    ScrollCaretIntoView();
    if (inputMode == 3 && !m_insertingText)
        NormaliseNumber();
}

void TextInputComponent::EraseRange(size_t a, size_t b)
{
    // The ends may come in either order, as the caret can stand before or after the anchor; the
    // caret ends up where the erased range began.
    const size_t start = std::min(a, b);
    buffer.Erase(a, b);
    caret = std::min(start, buffer.Count());
    anchor = caret;
    m_cacheStale = 1;
    changed = 1;
    ScrollCaretIntoView();
    if (inputMode == 3)
        NormaliseNumber();
}

// Works at the caret and leaves a selection alone, so Paste erases that first. For "25K" in an
// empty amount, "K" goes in, the caret returns to 0, and "25" is inserted before it, leaving the
// caret at 2.
void TextInputComponent::InsertText(const String& value)
{
    const char* bytes = value.CStr();
    size_t length = value.Length();
    // The suffix goes in first; tidying the amount waits for the digits, or an unfocused input
    // would turn the lone suffix into "0K" and the digits would land before that zero.
    m_insertingText = 1;
    const bool suffixed = inputMode == 3 && length != 0 && HandleSuffixKey(uint8_t(bytes[length - 1]));
    m_insertingText = 0;
    if (suffixed) {
        // Keeps the digits in front of the suffix. Pasting "5M" at the end of "10K" first gives
        // "10M" with the caret at 3; it moves to 2 and the result is "105M".
        caret = buffer.Count() != 0 ? std::min(caret, buffer.Count() - 1) : 0;
        --length;
    }
    const size_t before = caret;
    const TextEditInsertResult result =
        buffer.Insert(bytes, length, caret, [this](uint8_t code) { return AcceptsCharacter(code, false); }, true,
                      maximumLength, MaximumLines());
    // The buffer reports a cut at the character limit only when the text was full before; a text
    // that fills it part way is refused here.
    const bool cut = result.position - before < CodePointCount(bytes, length);
    if (result.position != before && result.position == buffer.Count())
        revealTimer = kRevealUpdates;
    m_cacheStale = 1;
    changed = 1;
    caret = size_t(result.position);
    anchor = caret;
    ScrollCaretIntoView();
    // A refusal is only flagged: the characters that went in before it stay in the text.
    if (result.stopped != 0 || result.rejected != 0 || cut)
        eventState = 1;
    if (inputMode == 3)
        NormaliseNumber();
}

void TextInputComponent::Paste()
{
    ComponentServices* services = Services();
    Clipboard* clipboard = services != nullptr ? services->SystemClipboard() : nullptr;
    String pasted;
    // Tested before the erase, so an empty or unreadable clipboard leaves the selection in place.
    if (clipboard == nullptr || !clipboard->GetText(pasted) || pasted.IsEmpty())
        return;
    const size_t start = std::min(anchor, caret);
    buffer.Erase(anchor, caret);
    caret = std::min(start, buffer.Count());
    anchor = caret;
    InsertText(pasted);
}

void TextInputComponent::CopySelection()
{
    // A masked input keeps its text off the clipboard, where every other program could read it.
    if (secondInputMode == 1 || secondInputMode == 2)
        return;
    ComponentServices* services = Services();
    Clipboard* clipboard = services != nullptr ? services->SystemClipboard() : nullptr;
    if (clipboard == nullptr)
        return;
    String copied;
    const size_t count = buffer.Count();
    if (HasSelection() && anchor <= count && caret <= count) {
        const size_t first = std::min(anchor, caret);
        const size_t end = std::max(anchor, caret);
        String bytes;
        for (size_t i = first; i < end; ++i) {
            const char code = char(buffer.Entry(i).code);
            bytes.Append(&code, &code + 1);
        }
        // Entries hold Windows-1252 codes, so the bytes are gathered first and converted to UTF-8
        // in one go.
        Cp1252ToUtf8(bytes.CStr(), bytes.Length(), copied);
    }
    (void)clipboard->SetText(copied);
}

void TextInputComponent::SetText(const String& value)
{
    // Setting the same text again leaves focus, caret and flags untouched.
    if (value == CurrentText())
        return;
    if (focused)
        OnFocusLost();
    buffer.Clear();
    m_textCache.Clear();
    // Buffer and cached string are both empty now, so the cache is valid as it stands.
    m_cacheStale = 0;
    caret = 0;
    anchor = 0;
    firstVisible = 0;
    changed = 0;
    immediate = 0;
    // An empty text leaves changed at 0, while any other goes through InsertText, which sets it to
    // 1.
    if (value.IsEmpty())
        return;
    InsertText(value);
}

void TextInputComponent::Clear()
{
    if (focused)
        OnFocusLost();
    if (focused)
        OnFocusLost();
    // The buffer is emptied last and NormaliseNumber does not run afterwards, so an amount stays
    // empty here and is not filled with "0".
    buffer.Clear();
    m_textCache.Clear();
    m_cacheStale = 0;
    caret = 0;
    anchor = 0;
    firstVisible = 0;
    changed = 0;
    immediate = 0;
}

// Keeps at most one suffix, at the end, and puts the caret back where it was so that typing goes
// on before it: "25" with the caret at 2 becomes "25K" on a k, and a following 6 gives "256K". An
// answer of false leaves the character to the caller's normal insertion and filter.
bool TextInputComponent::HandleSuffixKey(uint32_t code)
{
    const size_t count = buffer.Count();
    if (IsSuffix(code)) {
        const uint32_t suffix = (code == 'K' || code == 'k') ? 'K' : 'M';
        const uint32_t other = suffix == 'K' ? 'M' : 'K';
        if (count == 0) {
            InsertCharacter(suffix, true);
            caret = 0;
            anchor = 0;
            return true;
        }
        const uint32_t last = buffer.Entry(count - 1).code;
        const size_t before = caret;
        // Selecting just the last character makes the insertion replace it, turning "10K" into
        // "10M".
        if (last == other) {
            caret = count;
            anchor = count - 1;
            InsertCharacter(suffix, true);
            caret = before;
            anchor = before;
        } else if (last == suffix) {
            anchor = caret;
        } else {
            caret = count;
            anchor = count;
            InsertCharacter(suffix, true);
            caret = before;
            anchor = before;
        }
        return true;
    }
    if (count == 0 || code > 254 || !IsDigit(code) || caret != count)
        return false;
    // A digit typed after the suffix would give an amount such as "25K6", so it is refused and
    // flagged.
    if (IsSuffix(buffer.Entry(count - 1).code)) {
        eventState = 1;
        return true;
    }
    return eventState == 1;
}

void TextInputComponent::NormaliseNumber()
{
    // Tidying waits until the input is not being edited, so digits do not vanish under the caret.
    // An empty amount without a placeholder becomes "0", and a lone "K" becomes "0K".
    if (!focused) {
        const size_t count = buffer.Count();
        const uint32_t first = count != 0 ? buffer.Entry(0).code : 0;
        if ((count == 0 && placeholder.IsEmpty()) || (count != 0 && IsSuffix(first))) {
            const TextEditInsertResult result =
                buffer.Insert("0", 1, 0, [](uint8_t) { return true; }, false, maximumLength, MaximumLines());
            if (result.stopped != 0 || result.rejected != 0) {
                eventState = 1;
            } else {
                m_cacheStale = 1;
                revealTimer = 60100;
            }
        } else if (count < 2) {
            // An empty input showing its placeholder, or a single character: nothing to tidy.
        } else if (first != '0') {
            caret = 0;
            anchor = 0;
            firstVisible = 0;
            buffer.LayoutRange(0, count, false);
        } else {
            size_t zeros = 0;
            // Stops before the last character, so one always remains: "007" becomes "7" and "000"
            // becomes "0". If a suffix follows the zeros, one zero is kept for it: "00K" has two
            // zeros, erases one and leaves "0K".
            while (zeros < count - 1 && buffer.Entry(zeros).code == '0')
                ++zeros;
            const size_t erased = IsSuffix(buffer.Entry(zeros).code) ? zeros - 1 : zeros;
            if (erased != 0) {
                buffer.Erase(0, erased);
                m_cacheStale = 1;
            }
            caret = 0;
            anchor = 0;
            firstVisible = 0;
        }
    }
    // Checked during editing as well. An amount out of range is flagged but kept: "3000M" would be
    // 3,000,000,000, above the limit of 2,147,483,647.
    if (!GetNumericValue())
        eventState = 1;
}

void TextInputComponent::MoveFocusToNextInput()
{
    // The locked pointer stays in scope for the whole search, because the container and its child
    // lists are used through plain pointers.
    const ComponentPtr owner = parent.Lock();
    ComponentWithScroll* container = ComponentRef::IsContainer(owner);
    ComponentServices* services = Services();
    if (container == nullptr || services == nullptr) {
        eventState = 1;
        return;
    }
    const Vector<ChildEntry>* lists[2] = { &container->StaticChildren(), &container->ScriptChildren() };
    // The list holding this input, and its position there.
    int ownList = -1;
    size_t ownIndex = 0;
    for (int l = 0; l < 2 && ownList < 0; ++l) {
        for (size_t i = 0; i < lists[l]->Size(); ++i) {
            if ((*lists[l])[i].child.Get() == this) {
                ownList = l;
                ownIndex = i;
                break;
            }
        }
    }
    if (ownList < 0) {
        eventState = 1;
        return;
    }
    // The rest of the own list, the other list, then the own list up to this input.
    TextInputComponent* target = nullptr;
    auto scan = [&](const Vector<ChildEntry>& list, size_t from, size_t to) {
        for (size_t i = from; i < to && target == nullptr; ++i) {
            Component* child = list[i].child.Get();
            // The equal type is what makes the cast below valid.
            if (child != nullptr && child != this && child->type == type)
                target = static_cast<TextInputComponent*>(child);
        }
    };
    const Vector<ChildEntry>& own = *lists[ownList];
    const Vector<ChildEntry>& other = *lists[1 - ownList];
    // Wraps round the siblings: with this input between A and B in its own list and C in the
    // other, the order is B, C, A.
    scan(own, ownIndex + 1, own.Size());
    scan(other, 0, other.Size());
    scan(own, 0, ownIndex);
    if (target == nullptr) {
        eventState = 1;
        return;
    }
    services->SetKeyboardFocus(target);
    // The target now receives key events, so the character belonging to the Tab press would
    // otherwise be typed into it.
    target->swallowTextEvent = 1;
    target->focused = 1;
}

// Answers true when the input consumed the key. Enter on one line and Escape answer false although
// they end the editing, so the caller still sees the key.
bool TextInputComponent::HandleKeyEvent(const KeyEvent& event)
{
    if (event.key >= kKeyLeft && event.key <= kKeyDown && inputStyle == 1 && (event.modifiers & kModifierAlt) == 0)
        return false;
    // Comes before eventState is cleared. An Enter refused for lack of room sets both flags, and
    // its dropped character must not wipe the refusal before it is reported.
    if (event.key == kTypedCharacter && swallowTextEvent) {
        swallowTextEvent = 0;
        return true;
    }
    eventState = 0;
    const bool shift = (event.modifiers & kModifierShift) != 0;
    // An exact match, so Ctrl+Shift or Ctrl+Alt with a letter is no shortcut.
    const bool ctrlOnly = event.modifiers == kModifierCtrl;
    const size_t count = buffer.Count();
    bool restartBlink = true;
    switch (event.key) {
    case kKeyEnter:
        if (IsMultiLine()) {
            const int32_t lineHeight = std::max(LineHeight(), 1);
            // The last entry's y gives the lines in use, wrapped ones included: y 24 with a line
            // height of 12 is 36 / 12 = 3 lines, which leaves no room when the maximum is 3. The
            // height is at least 1 to avoid dividing by zero.
            const bool room = count == 0 || (buffer.Entry(count - 1).y + lineHeight) / lineHeight < MaximumLines();
            if (room)
                InsertCharacter(TextEditBuffer::kNewline, true);
            else
                eventState = 1;
            swallowTextEvent = 1;
            break;
        }
        [[fallthrough]];
    case kKeyEscape:
        OnFocusLost();
        changed = 1;
        immediate = 1;
        return false;
    case kKeyTab:
        // Several lines need Shift to leave the input; one line moves on with or without it, in
        // the same direction.
        if (MaximumLines() == 1 || shift) {
            MoveFocusToNextInput();
            restartBlink = false;
        }
        break;
    case kKeyBackspace:
        if (HasSelection())
            EraseRange(anchor, caret);
        else if (caret > 0 && caret <= count)
            EraseRange(caret - 1, caret);
        swallowTextEvent = 1;
        break;
    case kKeyDelete:
        if (HasSelection())
            EraseRange(anchor, caret);
        else if (caret < count)
            EraseRange(caret, caret + 1);
        break;
    case kKeyLeft:
    case kKeyRight:
    case kKeyUp:
    case kKeyDown: {
        const bool backwards = event.key == kKeyLeft || event.key == kKeyUp;
        // At either end the key does nothing and a selection stays; this also keeps the unsigned
        // caret from going below 0.
        if (backwards ? caret == 0 : caret >= count)
            break;
        if (event.key == kKeyLeft)
            --caret;
        else if (event.key == kKeyRight)
            ++caret;
        else
            caret = buffer.MoveCaretLine(caret, backwards ? -1 : 1);
        // With Shift the anchor stays behind and the selection grows or shrinks; without it the
        // selection collapses.
        if (!shift)
            anchor = caret;
        ScrollCaretIntoView();
        break;
    }
    case kKeyHome:
        // The anchor is set first because Shift needs the old caret: from 4 in a text of 9,
        // Shift+Home selects 0 to 4 and Shift+End selects 4 to 9.
        anchor = shift ? caret : 0;
        caret = 0;
        ScrollCaretIntoView();
        break;
    case kKeyEnd:
        anchor = shift ? caret : count;
        caret = count;
        ScrollCaretIntoView();
        break;
    case kKeyA:
        // Without Ctrl the letter keys do nothing here, as their text arrives as a separate
        // kTypedCharacter event.
        if (ctrlOnly) {
            anchor = 0;
            caret = count;
            swallowTextEvent = 1;
            ScrollCaretIntoView();
        }
        break;
    case kKeyC:
        if (ctrlOnly) {
            CopySelection();
            swallowTextEvent = 1;
        }
        break;
    case kKeyX:
        if (ctrlOnly) {
            // A masked input cuts nothing: its text would leave the input without reaching the
            // clipboard.
            if (secondInputMode != 1 && secondInputMode != 2) {
                // Copying must come first, since it reads the entries that the erase removes.
                CopySelection();
                EraseRange(anchor, caret);
            }
            swallowTextEvent = 1;
        }
        break;
    case kKeyV:
        if (ctrlOnly) {
            Paste();
            swallowTextEvent = 1;
        }
        break;
    case kTypedCharacter: InsertCharacter(uint32_t(event.character), false); break;
    default: break;
    }
    // Phase 0 lies in the visible half of the period, so the caret shows right after a key.
    if (restartBlink)
        blinkPhase = 0.0f;
    return true;
}

} // namespace hvn
