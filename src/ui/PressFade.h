#pragma once

#include <cstdint>

namespace hvn {

// The press and hover animation that skinned buttons and check boxes share: a press runs 0.2 s
// and peaks at 0.1 s, hovering fades in or out over 0.1 s. The rows of an eight-row skin sprite
// are weighted from it.
//
// Main thread only.
struct PressFade {
    static constexpr float kIdle = 0.2f;
    static constexpr float kPeak = 0.1f;

    // The row weights of one frame: the press row, the hover row and the normal row, and whether
    // an opaque backdrop row (hover when `backdropHover`, else normal) goes first.
    struct Weights {
        float press = 0.0f;
        float hover = 0.0f;
        float normal = 0.0f;
        bool backdrop = false;
        bool backdropHover = false;
        // The press animation is past its halfway point: the late shown state catches up.
        bool pastHalf = false;
    };

    // Starts a press.
    void Press()
    {
        pressTimer = 0.0f;
        pressShown = 0;
    }
    // Back to idle, with no hover.
    void Reset()
    {
        hoveredNow = 0;
        heldNow = 0;
        hoverAmount = 0.0f;
        pressTimer = kIdle;
    }
    // Advances the press timer and the hover fade by a frame of `seconds`. A first frame longer
    // than the whole press still shows its peak once; a held press stays at the peak.
    void Advance(float seconds);
    // The weights of the rows for opacity `opacity` (0-255).
    [[nodiscard]] Weights RowWeights(uint8_t opacity) const;

    uint8_t hoveredNow = 0;
    uint8_t heldNow = 0;
    float hoverAmount = 0.0f;
    float pressTimer = kIdle;
    uint8_t pressShown = 0;
};

} // namespace hvn
