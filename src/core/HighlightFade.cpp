/*
 * Fades highlight outlines over time and turns the fade into a width and colour. Advance drives
 * phase from below 0 up to 0, on to 1, then past 2 to the settled value, where only intensity
 * still changes. Evaluate reads that state without changing it, picks a strength, and during a
 * pulse lightens the style colour by way of HSL. The style table and the settings each have one
 * process-wide instance.
 */
#include "core/HighlightFade.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// Mode, width and colour of each style at start.
struct StyleStart {
    uint32_t mode;
    float width;
    float colour[3];
};

constexpr StyleStart kStyleStarts[HighlightStyleTable::kStyleCount] = {
    { 2, 0.0f, { 0.08f, 0.17f, 0.22f } },  { 0, 4.0f, { 0.0f, 0.7f, 0.35f } },
    { 0, 4.0f, { 0.45f, 0.45f, 0.6f } },   { 0, 4.0f, { 0.94f, 0.78f, 0.0f } },
    { 0, 4.0f, { 0.77f, 0.05f, 0.086f } }, { 0, 4.0f, { 0.075f, 0.91f, 0.86f } },
    { 0, 6.0f, { 0.88f, 0.65f, 0.35f } },  { 2, 4.0f, { 0.94f, 0.78f, 0.0f } },
};

// Ramp speeds per second: the appearing ramp and the rise, the pulse, and the settled
// brightening and dimming.
constexpr float kRampRate = 10.0f;
constexpr float kPulseRate = 4.0f;
constexpr float kBrightenRate = 20.0f;
constexpr float kDimRate = 8.0f;
// The lightness a pulse moves the style colour toward.
constexpr float kPulseLightness = 0.85f;

float Clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// One wrap each way is enough, because callers pass a hue in 0..1 shifted by at most a third.
float HueChannel(float p, float q, float hue)
{
    if (hue < 0.0f)
        hue += 1.0f;
    if (hue > 1.0f)
        hue -= 1.0f;
    if (hue < 1.0f / 6.0f)
        return p + (q - p) * 6.0f * hue;
    if (hue < 0.5f)
        return q;
    if (hue < 2.0f / 3.0f)
        return p + (q - p) * (2.0f / 3.0f - hue) * 6.0f;
    return p;
}

} // namespace

HighlightStyleTable::HighlightStyleTable()
{
    for (size_t i = 0; i < kStyleCount; ++i) {
        styles[i].mode = kStyleStarts[i].mode;
        styles[i].width = kStyleStarts[i].width;
        for (size_t c = 0; c < 3; ++c) {
            styles[i].colour[c] = kStyleStarts[i].colour[c];
            styles[i].defaultColour[c] = kStyleStarts[i].colour[c];
        }
    }
}

HighlightStyleTable& HighlightStyleTable::Process()
{
    static HighlightStyleTable table;
    return table;
}

HighlightSettings& HighlightSettings::Process()
{
    static HighlightSettings settings;
    return settings;
}

void HighlightFade::Advance(const HighlightSettings& settings, int32_t tick, float seconds)
{
    const bool marked = IsMarked(tick);
    // Tested first because the settled value, -2, is also below 0 and would otherwise run as an
    // appearing ramp.
    if (phase == kSettled) {
        intensity = Clamp01(marked ? intensity + kBrightenRate * seconds : intensity - kDimRate * seconds);
        return;
    }
    if (phase < 0.0f) {
        // Stopping at 0 keeps a long frame from skipping the rise. From phase -0.5, a step of
        // 0.025 s gives phase -0.25 and intensity 0.75.
        phase = std::min(phase + kRampRate * seconds, 0.0f);
        intensity = phase + 1.0f;
        return;
    }
    if (phase < 1.0f) {
        phase = std::min(phase + kRampRate * seconds, 1.0f);
        return;
    }
    // Checked only after the ramp and the rise, so both still run on to phase 1 under a hold.
    if (settings.hold != 0)
        return;
    phase += kPulseRate * seconds;
    if (phase > 2.0f) {
        phase = kSettled;
        intensity = std::max(intensity, 0.0f);
    } else if (phase >= 1.0f) {
        intensity = marked ? std::min(intensity + kBrightenRate * seconds, 1.0f) : intensity - kDimRate * seconds;
        // Dimming runs twice as fast as the pulse, so the rest of the pulse serves as a floor.
        // From phase 1 and intensity 1, 0.125 s unmarked dims to 0, but the floor gives 0.5.
        intensity = std::max(intensity, 2.0f - phase);
    } else {
        // Only a step back in time gets here.
        intensity = std::max(intensity, std::max(phase, 0.0f));
    }
}

bool HighlightFade::Evaluate(const HighlightStyle& style, const HighlightSettings& settings, HighlightOutput& output,
                             float factor) const
{
    if (style.mode == HighlightStyle::kModeOff)
        return false;
    float strength = 0.0f;
    // This branch uses distance alone, without intensity or factor; until the fade settles, such a
    // style follows intensity like the others.
    if (style.mode == HighlightStyle::kModeByDistance && phase == kSettled) {
        if (distance == 0.0f || distance >= settings.maxSquaredDistance)
            return false;
        const float d = std::sqrt(distance);
        // The limits are squared, while the formulas use the root. With a radius of 500, d = 250
        // in the near branch gives 0.8, and d = 800 in the far branch gives 0.7.
        if (distance > settings.nearSquaredDistance)
            strength = 1.0f - std::min((d - settings.distanceRadius) * 0.001f, 1.0f);
        else
            strength = 0.6f + 0.4f * d / settings.distanceRadius;
    } else {
        strength = phase == kSettled ? intensity * factor : intensity;
    }
    if (strength <= 0.0f)
        return false;
    float width = style.width;
    if (width != 0.0f)
        width += settings.extraWidth;
    float pulse = 0.0f;
    // Phases 0.25 and 1.75 both give a pulse of 0.25; the ramp and settled phases are negative and
    // leave it 0.
    if (phase >= 1.0f)
        pulse = 2.0f - phase;
    else if (phase >= 0.0f)
        pulse = phase;
    const float alpha = HighlightAlphaFactor(style.width) * strength;
    // Without a pulse the colour skips the HSL round trip, so it is copied exactly.
    if (pulse == 0.0f) {
        output.width = width;
        std::copy(std::begin(style.colour), std::end(style.colour), output.colour);
        output.colour[3] = alpha;
        return true;
    }
    const std::array<float, 4> rgba = PulseColour(style.colour, pulse, alpha);
    std::copy(rgba.begin(), rgba.end(), output.colour);
    output.width = width * (1.0f + pulse);
    return true;
}

HslColour RgbToHsl(float red, float green, float blue)
{
    const float high = std::max({red, green, blue});
    const float low = std::min({red, green, blue});
    const float lightness = (high + low) * 0.5f;
    // Equal channels have no hue, and the divisions by span below would divide by zero.
    if (high == low)
        return { 0.0f, 0.0f, Clamp01(lightness) };
    const float span = high - low;
    const float saturation = lightness <= 0.5f ? span / (high + low) : span / (2.0f - high - low);
    float hue = 0.0f;
    if (high == red)
        hue = (green - blue) / span;
    else if (high == green)
        hue = 2.0f + (blue - red) / span;
    else
        hue = 4.0f + (red - green) / span;
    hue /= 6.0f;
    // Wraps a negative hue: red 1, green 0, blue 0.5 gives -0.5 / 6, about -0.083, which becomes
    // 0.917.
    hue -= std::floor(hue);
    return { Clamp01(hue), Clamp01(saturation), Clamp01(lightness) };
}

std::array<float, 4> HslToRgbFloat(float hue, float saturation, float lightness, float alpha)
{
    if (saturation == 0.0f)
        return { Clamp01(lightness), Clamp01(lightness), Clamp01(lightness), alpha };
    const float q = lightness <= 0.5f ? lightness * (1.0f + saturation) : lightness + saturation - lightness * saturation;
    // The channels range between p and q: lightness 0.25 at full saturation gives q = 0.5 and p =
    // 0.
    const float p = 2.0f * lightness - q;
    return { Clamp01(HueChannel(p, q, hue + 1.0f / 3.0f)), Clamp01(HueChannel(p, q, hue)),
             Clamp01(HueChannel(p, q, hue - 1.0f / 3.0f)), alpha };
}

std::array<float, 4> PulseColour(const float (&colour)[3], float pulse, float alpha)
{
    const HslColour hsl = RgbToHsl(colour[0], colour[1], colour[2]);
    // Hue and saturation stay as they are; lightness 0.45 at pulse 0.5 becomes 0.65.
    const float lightness = hsl.lightness + (kPulseLightness - hsl.lightness) * pulse;
    return HslToRgbFloat(hsl.hue, hsl.saturation, lightness, alpha);
}

} // namespace hvn
