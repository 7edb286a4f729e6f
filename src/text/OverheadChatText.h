#pragma once

#include "core/String.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class Font;
class SpriteSubstitution;
class TextCanvas;
class TextPainter;

// Text a character says, shown above its head for a while with an optional colour effect (fixed
// colours, flashing, glowing) and movement effect (wave, wave with sideways motion, shake,
// scroll, slide).
//
// Main thread only (frame drawing).
class OverheadChatText {
public:
    static constexpr uint32_t kDefaultColour = 0xFFFF00FF;
    static constexpr uint32_t kShadowColour = 0x000000FF;

    // Draws the text centred on x (width is its measured width) at the frame clock's time.
    void Draw(TextCanvas& canvas, TextPainter& painter, const SpriteSubstitution* substitution, int32_t x, int32_t y,
              int32_t width, Font& font, bool effectsOn, int32_t tick);
    // The same at a given time in milliseconds of the frame clock.
    void DrawAt(uint64_t now, TextCanvas& canvas, TextPainter& painter, const SpriteSubstitution* substitution,
                int32_t x, int32_t y, int32_t width, Font& font, bool effectsOn, int32_t tick);

    // The share of the display time that has passed at now, 0 to 1 (a start at or after the end,
    // or a time before the start, is not a division by nothing).
    [[nodiscard]] float Progress(uint64_t now) const;
    // The colour of the colour effect at progress p with the current counter.
    [[nodiscard]] uint32_t EffectColour(float progress) const;

    String text;
    int32_t colourEffect = 0;
    int32_t movementEffect = 0;
    uint64_t endTime = 0;
    uint64_t startTime = 0;
    int32_t tickCounter = 0;
    int32_t lastTick = 0;
};

} // namespace hvn
