#pragma once

#include <cstdint>

namespace hvn {

// The marker drawn where the pointer clicked into the world: a sprite of N images, the first half
// shown one after another for a click of kind 1, the second half for kind 2, each for a number of
// ticks, optionally fading out. Scripts may give it a sprite of its own, the fade and the ticks
// per image.
//
// Main thread only.
class ClickMarker {
public:
    static constexpr int32_t kDefaultTicksPerImage = 5;

    // What the screen pass draws this frame: an image of the marker sprite, in 0xRRGGBBAA.
    struct Frame {
        int32_t image = 0;
        uint32_t colour = 0xffffffffu;
    };

    // Starts a marker of kind 1 or 2 at a canvas position; other kinds clear it.
    void Start(int32_t kind, float x, float y);
    void Clear();
    // One interface tick: a shown marker ages by one tick.
    void AdvanceTick()
    {
        if (m_kind != 0)
            ++m_elapsedTicks;
    }
    // Which image of an `imageCount`-image sprite to draw now; false when nothing is shown. Once
    // the marker has run through its half of the images it is cleared and false is answered.
    [[nodiscard]] bool CurrentFrame(int32_t imageCount, Frame& out);

    // -1 = the default marker sprite.
    void SetCustomSprite(int32_t spriteId) { m_customSprite = spriteId; }
    void SetFade(bool fade) { m_fade = fade; }
    // Below 1 counts as 1.
    void SetTicksPerImage(int32_t ticks) { m_ticksPerImage = ticks < 1 ? 1 : ticks; }

    [[nodiscard]] int32_t Kind() const { return m_kind; }
    [[nodiscard]] float X() const { return m_x; }
    [[nodiscard]] float Y() const { return m_y; }
    [[nodiscard]] int32_t ElapsedTicks() const { return m_elapsedTicks; }
    [[nodiscard]] int32_t CustomSprite() const { return m_customSprite; }
    [[nodiscard]] int32_t TicksPerImage() const { return m_ticksPerImage; }

private:
    int32_t m_kind = 0;
    float m_x = 0.0f;
    float m_y = 0.0f;
    int32_t m_elapsedTicks = 0;
    int32_t m_customSprite = -1;
    bool m_fade = false;
    int32_t m_ticksPerImage = kDefaultTicksPerImage;
};

} // namespace hvn
