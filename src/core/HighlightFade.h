#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// One highlight style. Mode 3 draws no highlight, mode 1 fades a settled highlight by the
// distance to the camera, any other mode follows the fade alone. The width is the outline width
// (0: no outline, drawn fainter).
struct HighlightStyle {
    static constexpr uint32_t kModeOff = 3;
    static constexpr uint32_t kModeByDistance = 1;
    // Entities of this mode take the update's tick as their mark tick each frame.
    static constexpr uint32_t kModeStamped = 2;

    uint32_t mode = 0;
    float width = 0.0f;
    float colour[3] = {0.0f, 0.0f, 0.0f};
    // The colour the style starts with; client scripts read it but never change it.
    float defaultColour[3] = {0.0f, 0.0f, 0.0f};
};

// The eight highlight styles by category (a category above 7 uses style 0). Styles 0 and 7
// start with mode 2, the others with mode 0; client scripts change them.
struct HighlightStyleTable {
    static constexpr size_t kStyleCount = 8;
    std::array<HighlightStyle, kStyleCount> styles {};

    HighlightStyleTable();
    [[nodiscard]] const HighlightStyle& ForCategory(int32_t category) const
    {
        return styles[category >= 0 && category <= 7 ? size_t(category) : 0];
    }

    // The table the client's entities are drawn with and its scripts change. Main thread only.
    [[nodiscard]] static HighlightStyleTable& Process();
};

// What both fade operations read of the view settings. Nothing is highlighted unless all three
// switches are on; the hold stops a running pulse where it is.
struct HighlightSettings {
    uint8_t enabled[3] = {0, 0, 0};
    uint8_t hold = 0;
    // Added to a style width that is not 0.
    float extraWidth = 0.0f;
    // Distance-driven styles: nothing at or beyond the maximum, the near formula up to the near
    // distance (both squared), the radius scales both formulas.
    float maxSquaredDistance = 0.0f;
    float distanceRadius = 1.0f;
    float nearSquaredDistance = 0.0f;
    // Mode-1 object highlights need this word to be 1.
    int32_t objectCondition = 0;
    // The view's mode for the marked style of automatic character highlights, and its value:
    // modes 2 and 3 show no marked style; mode 1 shows it only for characters whose definition
    // asks no more than the value (or asks nothing).
    int32_t viewMode = 0;
    int32_t viewModeValue = 0;

    [[nodiscard]] bool AllEnabled() const { return enabled[0] != 0 && enabled[1] != 0 && enabled[2] != 0; }

    // The settings the client's views highlight with. Main thread only.
    [[nodiscard]] static HighlightSettings& Process();
};

// The outline a model is drawn with: its width and colour, the fourth value being the alpha.
struct HighlightOutput {
    float width = 0.0f;
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// The per-entity fade of a highlight: an appearing ramp (phase below 0), a rise (0..1) and a
// pulse (1..2), after which it settles (phase -2) and brightens while the entity is marked tick
// after tick and dims otherwise. Main thread only.
struct HighlightFade {
    static constexpr float kSettled = -2.0f;

    // The squared distance to the camera, kept by the owner.
    float distance = 0.0f;
    float intensity = 0.0f;
    // The tick at which the entity was last marked; it stays marked one tick longer.
    int32_t markTick = 0;
    float phase = kSettled;

    [[nodiscard]] bool IsSettled() const { return phase == kSettled; }
    [[nodiscard]] bool IsMarked(int32_t tick) const { return tick == markTick || tick == markTick + 1; }
    // Restarts the appearing ramp from the present intensity.
    void Restart() { phase = intensity - 1.0f; }

    // Moves the fade on by `seconds` at `tick`.
    void Advance(const HighlightSettings& settings, int32_t tick, float seconds);
    // The outline for `style` with the fade's strength scaled by `factor` once settled; false
    // when nothing is to be drawn (the output is then left alone).
    [[nodiscard]] bool Evaluate(const HighlightStyle& style, const HighlightSettings& settings,
                                HighlightOutput& output, float factor) const;
};

// Colours as floats 0..1 with hue in turns; every result is clamped to 0..1.
struct HslColour {
    float hue = 0.0f;
    float saturation = 0.0f;
    float lightness = 0.0f;
};
[[nodiscard]] HslColour RgbToHsl(float red, float green, float blue);
// Red, green, blue and the alpha passed through.
[[nodiscard]] std::array<float, 4> HslToRgbFloat(float hue, float saturation, float lightness, float alpha);

// The colour of a pulse at `pulse` (0..1): the style colour with its lightness moved toward
// 0.85 by pulse, alpha as given.
[[nodiscard]] std::array<float, 4> PulseColour(const float (&colour)[3], float pulse, float alpha);

// The alpha factor of an outline: fainter without width.
[[nodiscard]] inline float HighlightAlphaFactor(float width) { return width != 0.0f ? 0.83f : 0.5f; }

} // namespace hvn
