/*
 * Turns frame times into a press timer and a hover amount, and those into blend weights for the
 * skin rows. Advance runs once per frame after the owner has set the hovered and held flags;
 * RowWeights only reads the result.
 */
#include "ui/PressFade.h"

#include <algorithm>
#include <cmath>

namespace hvn {

void PressFade::Advance(float seconds)
{
    if (pressTimer < kIdle) {
        const float t = pressTimer + seconds;
        if (t > kIdle) {
            // After Press, a frame of 0.5 s lands on 0.1 rather than 0.2, so the peak is seen
            // before the timer runs out.
            pressTimer = heldNow || !pressShown ? kPeak : kIdle;
        } else {
            pressTimer = heldNow ? std::min(t, kPeak) : t;
            if (!pressShown && pressTimer == kIdle)
                pressTimer = kPeak;
        }
        pressShown = 1;
    }
    const float step = seconds * 10.0f;
    // Clamping lands exactly on 0 or 1, which the equality test in RowWeights relies on.
    hoverAmount = std::clamp(hoveredNow ? hoverAmount + step : hoverAmount - step, 0.0f, 1.0f);
}

PressFade::Weights PressFade::RowWeights(uint8_t opacity) const
{
    Weights w;
    if (pressTimer != kIdle) {
        const float s = 5.0f * pressTimer;
        // A triangle over the press: timer 0.05 gives s = 0.25 and press 0.5. With a hover amount
        // of 0.3, hover takes 0.3 of the rest and normal the last 0.2, so the weights add up to 1.
        w.press = (0.5f - std::fabs(s - 0.5f)) * 2.0f;
        if (w.press != 1.0f && opacity == 255) {
            w.backdrop = true;
            w.backdropHover = hoverAmount == 1.0f;
        }
        w.pastHalf = s > 0.5f;
        float rest = 1.0f - w.press;
        if (hoverAmount > 0.0f && rest > 0.0f) {
            w.hover = std::min(hoverAmount, rest);
            rest -= w.hover;
        }
        if (rest > 0.0f)
            w.normal = rest;
        return w;
    }
    if (hoverAmount <= 0.0f) {
        w.normal = 1.0f;
    } else if (hoverAmount >= 1.0f) {
        w.hover = 1.0f;
    } else {
        w.backdrop = opacity == 255;
        w.hover = hoverAmount;
        w.normal = 1.0f - hoverAmount;
    }
    return w;
}

} // namespace hvn
