/*
 * Draws a spoken line for one frame, working out its colour and glyph positions afresh from two
 * clocks. Progress turns the millisecond time into a share from 0 to 1, which drives the glows,
 * the scroll, the slide and the fading of the shake; tickCounter, raised at the end of DrawAt,
 * drives the flashes and waves. The first DrawAt stamps startTime, while endTime has to be set by
 * the owner in the same clock.
 */
#include "text/OverheadChatText.h"

#include "core/FixedString.h"
#include "core/FrameClock.h"
#include "core/Vector.h"
#include "renderer/canvas/ClipRect.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/SpriteSubstitution.h"
#include "text/TextPainter.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr int32_t kCentred = 1;

uint32_t Rgb(int32_t red, int32_t green, int32_t blue)
{
    // Red lands in the top byte and the lowest byte is a full alpha: Rgb(255, 50, 0) gives
    // 0xFF3200FF.
    return uint32_t(red & 0xFF) << 24 | uint32_t(green & 0xFF) << 16 | uint32_t(blue & 0xFF) << 8 | 0xFFu;
}

uint32_t Flash(int32_t counter, uint32_t first, uint32_t second)
{
    // Ten counts of one colour, then ten of the other. Adding 20 keeps the phase in 0 to 19 for a
    // negative counter: -1 becomes 19 and picks the second colour.
    return (counter % 20 + 20) % 20 < 10 ? first : second;
}

} // namespace

float OverheadChatText::Progress(uint64_t now) const
{
    // In double and clamped before any conversion: an end at the start or a clock before the
    // start would otherwise give an infinite or huge progress.
    if (endTime <= startTime)
        return 1.0f;
    const double p = (double(now) - double(startTime)) / double(endTime - startTime);
    return float(std::clamp(p, 0.0, 1.0));
}

uint32_t OverheadChatText::EffectColour(float progress) const
{
    // o runs from 0 to 150 with progress and t counts the other way, so the glows below play from
    // high t to low. Effect 9 starts near cyan at t = 149, is green at 100, yellow at 50 and red
    // at 0. At t = 150 no range matches and the default colour shows.
    const int32_t o = int32_t(progress * 150.0f);
    const int32_t t = 150 - o;
    switch (colourEffect) {
    case 0: return 0xFFFF00FF;
    case 1: return 0xFF0000FF;
    case 2: return 0x00FF00FF;
    case 3: return 0x00FFFFFF;
    case 4: return 0xFF00FFFF;
    case 5: return 0xFFFFFFFF;
    case 6: return Flash(tickCounter, 0xFF0000FF, 0xFFFF00FF);
    case 7: return Flash(tickCounter, 0x0000FFFF, 0x00FFFFFF);
    case 8: return Flash(tickCounter, 0x00B000FF, 0x80FF80FF);
    case 9:
        if (t <= 49)
            return Rgb(0xFF, 5 * t, 0);
        if (t <= 99)
            return Rgb(255 - 5 * (t - 50), 0xFF, 0);
        if (t <= 149)
            return Rgb(0, 0xFF, 5 * (t - 100));
        return kDefaultColour;
    case 10:
        if (t <= 49)
            return Rgb(0xFF, 0, 5 * t);
        if (t <= 99)
            return Rgb(255 - 5 * (t - 50), 0, 0xFF);
        if (t <= 149)
            return Rgb(5 * (t - 100), 0, 255 - 5 * (t - 100));
        return kDefaultColour;
    case 11:
        if (t <= 49)
            return Rgb(255 - 5 * t, 0xFF, 255 - 5 * t);
        if (t <= 99)
            return Rgb(5 * (t - 50), 0xFF, 5 * (t - 50));
        if (t <= 149)
            return Rgb(255 - 5 * (t - 100), 0xFF, 0xFF);
        return kDefaultColour;
    default: return kDefaultColour;
    }
}

void OverheadChatText::Draw(TextCanvas& canvas, TextPainter& painter, const SpriteSubstitution* substitution,
                            int32_t x, int32_t y, int32_t width, Font& font, bool effectsOn, int32_t tick)
{
    DrawAt(FrameClock::Global().NowMilliseconds(), canvas, painter, substitution, x, y, width, font, effectsOn, tick);
}

void OverheadChatText::DrawAt(uint64_t now, TextCanvas& canvas, TextPainter& painter,
                              const SpriteSubstitution* substitution, int32_t x, int32_t y, int32_t width, Font& font,
                              bool effectsOn, int32_t tick)
{
    if (startTime == 0)
        startTime = now;
    FixedString<512> substituted;
    const char* shown = text.CStr();
    size_t length = text.Length();
    // Apply does not look at the enabled flag itself, so it is tested here. shown then points into
    // the local buffer, which lasts until DrawAt returns.
    if (substitution != nullptr && substitution->IsEnabled()) {
        substitution->Apply(substituted, text.CStr(), text.Length());
        shown = substituted.CStr();
        length = substituted.Length();
    }
    const uint32_t shadow = kShadowColour;
    // With effects off the method leaves before the tick code at its end, so tickCounter stands
    // still.
    if (!effectsOn) {
        (void)painter.DrawAlignedIfText(shown, length, x, y, font, width, kCentred, kDefaultColour, &shadow, false);
        return;
    }
    const float p = Progress(now);
    const int32_t o = int32_t(p * 150.0f);
    const int32_t t = 150 - o;
    const uint32_t colour = EffectColour(p);
    const float c = float(tickCounter);
    const FontFace& face = font.Face();
    const int32_t top = face.topExtent;
    const int32_t bottom = face.bottomExtent;

    SmallVector<GlyphOffset, 256> offsets;
    auto fillOffsets = [&](auto&& offsetOf) {
        offsets.Resize(length);
        for (size_t i = 0; i < length; ++i)
            offsets[i] = offsetOf(float(i));
    };
    switch (movementEffect) {
    case 1:
        fillOffsets([&](float i) { return GlyphOffset {0, int32_t(5.0f * std::sin(0.5f * i + 0.2f * c))}; });
        break;
    case 2:
        fillOffsets([&](float i) {
            return GlyphOffset {int32_t(5.0f * std::sin(0.2f * (i + c))),
                                int32_t(5.0f * std::sin(0.2f * c + i / 3.0f))};
        });
        break;
    case 3: {
        // The shake begins with an amplitude of 7 pixels and dies out at p = 7/15; at p = 0.2 it
        // is 4 pixels.
        const float amplitude = 15.0f * p < 7.0f ? 7.0f - 15.0f * p : 0.0f;
        fillOffsets([&](float i) { return GlyphOffset {0, int32_t(amplitude * std::sin(i * 2.0f / 3.0f + c))}; });
        break;
    }
    default: break;
    }

    switch (movementEffect) {
    case 1:
    case 2:
    case 3:
        (void)painter.DrawCentredWithOffsets(shown, length, x, y, font, colour, shadow, offsets.Data(),
                                             offsets.Size());
        break;
    case 4: {
        ClipRect saved;
        canvas.SaveClip(saved);
        canvas.MergeClip(x - 50, y - bottom, 100, top + bottom);
        // For a width of 80 the centre goes from x + 130 through x at half time to x - 130, so the
        // text starts and ends fully outside the 100 pixel window.
        const int32_t travel = width + 50;
        const int32_t centre = x + travel - int32_t(double(p) * 2.0 * double(travel));
        (void)painter.DrawAlignedIfText(shown, length, centre, y, font, width, kCentred, colour, &shadow, false);
        canvas.RestoreClip(saved);
        break;
    }
    case 5: {
        const int32_t h = top + bottom;
        ClipRect saved;
        canvas.SaveClip(saved);
        canvas.MergeClip(x - width / 2, y, width, h);
        // With h = 20 the text starts at y + 20, reaches y at o = 25, rests there until o = 125
        // and ends at y - 20 at o = 150. The factor 0.04 is one 25th, matching the 25 steps of
        // either move.
        int32_t shownY = y;
        if (t > 125)
            shownY = y + int32_t(double(25 - o) * (double(h) * 0.04));
        else if (t <= 24)
            shownY = y + int32_t(double(o - 125) * (double(h) * -0.04));
        (void)painter.DrawAlignedIfText(shown, length, x, shownY, font, width, kCentred, colour, &shadow, false);
        canvas.RestoreClip(saved);
        break;
    }
    default:
        (void)painter.DrawAlignedIfText(shown, length, x, y, font, width, kCentred, colour, &shadow, false);
        break;
    }
    // Several draws within one tick count once, so the speed of the flashes and waves does not
    // follow the frame rate.
    if (tick != lastTick) {
        lastTick = tick;
        ++tickCounter;
    }
}

} // namespace hvn
