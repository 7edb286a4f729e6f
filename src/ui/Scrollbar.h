#pragma once

#include "ui/GraphicProperties.h"

#include <cstdint>

namespace hvn {

class Canvas2D;
class PacketBuffer;
class SpriteAtlas;

// The scrollbar of lists and text inputs: a track with an arrow button at each end and a thumb
// whose length shows the visible fraction of the content and whose position the scroll value.
// The bar is vertical when its rectangle is at least as high as it is wide. Each sprite holds
// four state rows stacked vertically: normal, hovered, pressed, disabled.
//
// Main thread only (the owning component's update and draw).
struct Scrollbar {
    static constexpr uint8_t kFlagShown = 1 << 0;
    static constexpr uint8_t kFlagHiddenWhileFits = 1 << 1;
    static constexpr uint8_t kFlagPressed = 1 << 2;

    // The part under the mouse or being pressed.
    static constexpr int32_t kPartNone = 0;
    static constexpr int32_t kPartFirstArrow = 1;
    static constexpr int32_t kPartSecondArrow = 2;
    static constexpr int32_t kPartThumb = 3;
    static constexpr int32_t kPartTrack = 4;
    static constexpr int32_t kStateHovered = 1;
    static constexpr int32_t kStatePressed = 2;
    static constexpr int32_t kDisabledRow = 3;
    static constexpr int32_t kStateRows = 4;
    // Calls of a held arrow until its first repeat, then between repeats.
    static constexpr int32_t kFirstRepeat = 20;
    static constexpr int32_t kRepeat = 5;

    // What the owner passes of the mouse: the current position, whether the button is held, and
    // the first unread button event (kind 0 is a press) with its position.
    struct Mouse {
        int32_t x = 0;
        int32_t y = 0;
        bool held = false;
        bool hasEvent = false;
        int32_t eventKind = 0;
        int32_t eventX = 0;
        int32_t eventY = 0;
    };
    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    // Lengths along the bar; thumbStart is counted from the bar's start.
    struct Geometry {
        bool vertical = true;
        int32_t length = 0;
        int32_t track = 0;
        int32_t thumbLength = 0;
        int32_t thumbOffset = 0;
        int32_t thumbStart = 0;
        int32_t buttonWidth = 0;
        int32_t buttonHeight = 0;
    };
    struct Input {
        // The bar handled the mouse.
        bool taken = false;
        int32_t value = 0;
    };
    enum class TrackUse : uint8_t { HitTest, Drawing };

    // Reads the two flag bytes (each changing only its own bit), thickness, arrow length and the
    // three images.
    void Decode(PacketBuffer& buffer, int32_t version);

    // Hidden (not shown, or auto-hidden because the content fits): no input, no drawing.
    [[nodiscard]] bool IsHidden(int32_t width, int32_t height, int32_t content) const;
    // The hit-testing track of a vertical bar is its length less both arrows; the drawn one adds
    // the thumb's top and bottom edges. A horizontal bar adds the thumb's left edge to both.
    [[nodiscard]] Geometry ComputeGeometry(int32_t width, int32_t height, int32_t value, int32_t content,
                                           TrackUse use) const;
    // Handles the mouse over the bar at (x, y, width, height); `drag` replaces that rectangle for
    // hit tests during a thumb or track drag. Answers whether the bar took the mouse and the new
    // scroll value; `step` is one arrow click.
    [[nodiscard]] Input HandleInput(const Mouse& mouse, int32_t x, int32_t y, int32_t width, int32_t height,
                                    const Rect& drag, int32_t value, int32_t content, int32_t step);
    // The auto-repeat of an arrow: true at a press, then on the 20th call while held, then on
    // every 5th.
    [[nodiscard]] bool PressArrow(int32_t pressedPart, bool notAPress);
    // Draws track, arrows and thumb with their state rows (all disabled rows when not enabled);
    // nothing until the track's and thumb's images are in the atlas.
    void Draw(Canvas2D& canvas, SpriteAtlas& atlas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t value,
              int32_t content, bool enabled, uint8_t opacity);

    GraphicProperties track;
    GraphicProperties arrows;
    GraphicProperties thumb;
    uint8_t thickness = 0;
    uint8_t arrowLength = 0;
    uint8_t flags = 0;
    // Mouse position along the bar at the start of a thumb drag, less the arrow length.
    int32_t dragOffset = 0;
    int32_t dragStartValue = 0;
    int32_t repeatCountdown = 0;
    int32_t part = kPartNone;
    int32_t pressState = 0;
};

} // namespace hvn
