/*
 * Works out the layout of a scrollbar and turns mouse input into a new scroll value. HandleInput
 * is called repeatedly with the current value; it derives the geometry afresh, ends a finished
 * press, then tries the arrows, a running drag and finally a new hover or press. The part, the
 * pressed flag and the drag fields carry a press from one call to the next. The scroll value
 * itself is not stored here: the caller keeps what is returned and passes it back.
 */
#include "ui/Scrollbar.h"

#include "core/PacketBuffer.h"

#include <algorithm>

namespace hvn {

namespace {

// Flag bytes of the records are true exactly when they are 1.
bool ReadScrollbarFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

void SetScrollbarBit(uint8_t& flags, uint8_t bit, bool on)
{
    flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}


} // namespace

bool Scrollbar::IsHidden(int32_t width, int32_t height, int32_t content) const
{
    if ((flags & kFlagShown) == 0)
        return true;
    int32_t length = height >= width ? height : width;
    // Equality counts as fitting: length 200 with content 200 hides the bar.
    return (flags & kFlagHiddenWhileFits) != 0 && length >= content;
}

Scrollbar::Geometry Scrollbar::ComputeGeometry(int32_t width, int32_t height, int32_t value, int32_t content,
                                               TrackUse use) const
{
    Geometry g;
    g.vertical = height >= width;
    g.length = g.vertical ? height : width;
    int32_t m = arrowLength;
    g.buttonWidth = g.vertical ? thickness : m;
    g.buttonHeight = g.vertical ? m : thickness;
    g.track = g.length - 2 * m;
    if (!g.vertical)
        g.track += thumb.edgeLeft;
    else if (use == TrackUse::Drawing)
        g.track += int32_t(thumb.edgeTop) + thumb.edgeBottom;
    // With length 200, arrows of 16, no edges and content 400, the track is 168 and the thumb 200
    // / 400 of it, 84. Value 100 gives offset 42 and start 58. The offset is capped so that the
    // thumb ends within the track. Content of 0 or less fills the track and avoids the division.
    if (content > 0) {
        float visible = std::min(float(g.length) / float(content), 1.0f);
        g.thumbLength = int32_t(visible * float(g.track));
        g.thumbOffset = std::min(int32_t(float(value) / float(content) * float(g.track)), g.track - g.thumbLength);
    } else {
        g.thumbLength = g.track;
        g.thumbOffset = 0;
    }
    g.thumbStart = m + g.thumbOffset - (g.vertical ? thumb.edgeTop : thumb.edgeLeft);
    return g;
}

bool Scrollbar::PressArrow(int32_t pressedPart, bool notAPress)
{
    if ((flags & kFlagPressed) != 0) {
        if (pressedPart != part)
            return true;
        if (notAPress) {
            // The press sets 20: nineteen held calls count down to 1 and the twentieth answers
            // true. Resetting to 5 then gives four false answers before the next true one.
            if (repeatCountdown == 1) {
                repeatCountdown = kRepeat;
                return true;
            }
            repeatCountdown -= 1;
            return false;
        }
    } else if (notAPress) {
        part = pressedPart;
        pressState = kStateHovered;
        return false;
    }
    part = pressedPart;
    repeatCountdown = kFirstRepeat;
    pressState = kStatePressed;
    flags |= kFlagPressed;
    return true;
}

Scrollbar::Input Scrollbar::HandleInput(const Mouse& mouse, int32_t x, int32_t y, int32_t width, int32_t height,
                                        const Rect& drag, int32_t value, int32_t content, int32_t step)
{
    if (IsHidden(width, height, content))
        return {false, value};
    Geometry g = ComputeGeometry(width, height, value, content, TrackUse::HitTest);
    const bool pressed = (flags & kFlagPressed) != 0;
    const bool takes = content != 0;
    if (mouse.hasEvent && mouse.eventKind != 0 && !pressed)
        return {takes, value};
    const bool pressEvent = mouse.hasEvent && mouse.eventKind == 0;
    // An event brings its own position, since the pointer may have moved on by the time it is
    // handled.
    const int32_t mouseX = mouse.hasEvent ? mouse.eventX : mouse.x;
    const int32_t mouseY = mouse.hasEvent ? mouse.eventY : mouse.y;

    // The release is noticed through the button state, before any hit test, so a press also ends
    // when the pointer is outside the bar.
    if (pressed && !mouse.held) {
        part = kPartNone;
        flags &= uint8_t(~kFlagPressed);
        return {true, value};
    }

    Rect hit = part == kPartThumb || part == kPartTrack ? drag : Rect {x, y, width, height};
    int32_t localX = mouseX - hit.x - track.edgeLeft;
    int32_t localY = mouseY - hit.y - track.edgeTop;
    // Leaving the rectangle clears a hovered part but keeps a pressed one, so a drag resumes when
    // the pointer returns.
    if (localX < 0 || localY < 0 || localX >= hit.width || localY >= hit.height) {
        if (pressState == kStateHovered)
            part = kPartNone;
        return {false, value};
    }

    if (thickness != 0) {
        if (localX <= g.buttonWidth && localY <= g.buttonHeight) {
            if (PressArrow(kPartFirstArrow, !pressEvent))
                value = std::max(value - step, 0);
            return {takes, value};
        }
        if (localX >= hit.width - g.buttonWidth && localY >= hit.height - g.buttonHeight) {
            if (PressArrow(kPartSecondArrow, !pressEvent))
                value = std::min(value + step, content - g.length);
            return {takes, value};
        }
    }

    const int32_t along = g.vertical ? localY : localX;
    const int32_t across = g.vertical ? localX : localY;
    if (pressed && (part == kPartThumb || part == kPartTrack)) {
        // A bar shorter than its two arrows has no track to divide by: the value stays.
        if (g.track <= 0)
            return {takes, value};
        // A thumb drag starts at fraction 0 and so at its starting value: pressed at 100 with
        // arrows of 16, dragOffset is 84, and moving to 142 on a track of 168 with content 400
        // adds 42 / 168 * 400 = 100. A track press has offset and start value 0, so the pointer's
        // position sets the value directly, less half a step.
        float fraction = float(along - (int32_t(arrowLength) + dragOffset)) / float(g.track);
        int32_t moved = int32_t(fraction * float(content)) + dragStartValue;
        if (part == kPartTrack)
            moved -= step / 2;
        // The lower bound is applied last, so content shorter than the bar gives 0 instead of a
        // negative value.
        moved = std::max(std::min(moved, content - g.length), 0);
        return {takes, moved};
    }
    // Without a press the track counts as hovered, even where the thumb lies.
    if (!pressEvent) {
        part = kPartTrack;
        pressState = kStateHovered;
        return {takes, value};
    }
    flags |= kFlagPressed;
    pressState = kStatePressed;
    bool onThumb = along >= g.thumbStart && along <= g.thumbStart + g.thumbLength && across >= 0
        && across <= thickness;
    if (onThumb) {
        part = kPartThumb;
        dragStartValue = value;
        dragOffset = along - arrowLength;
    } else {
        part = kPartTrack;
        dragOffset = 0;
        dragStartValue = 0;
    }
    // The press only records where the drag begins; the value first moves on a later call, while
    // the button is held.
    return {takes, value};
}

void Scrollbar::Decode(PacketBuffer& buffer, int32_t version)
{
    // The reads follow the record's byte order and must not be rearranged. Setting single bits
    // leaves a press in progress intact.
    SetScrollbarBit(flags, kFlagShown, ReadScrollbarFlag(buffer));
    SetScrollbarBit(flags, kFlagHiddenWhileFits, ReadScrollbarFlag(buffer));
    thickness = buffer.ReadU8();
    arrowLength = buffer.ReadU8();
    track.Decode(buffer, version);
    arrows.Decode(buffer, version);
    thumb.Decode(buffer, version);
}

} // namespace hvn
