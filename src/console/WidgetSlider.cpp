/*
 * Turns mouse input into a number within a range and paints it as a knob on a track. Clicks, drags
 * and loaded text are clamped and passed to Snap, which keeps both the value as given, for placing
 * the knob and continuing Ctrl drags, and the snapped one, for printing, saving and deciding on
 * events. Draw calls Measure and stores the rectangles the mouse handlers test, so hits follow the
 * last drawn position.
 */
#include "console/WidgetSlider.h"

#include "console/LineEditor.h"
#include "console/WidgetPanel.h"
#include "core/InputState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hvn {

namespace {

constexpr uint32_t kSliderText = 0xe0e0e0ff;
constexpr uint32_t kTrack = 0x707070ff;
constexpr uint32_t kKnobShadow = 0x303030ff;
constexpr uint32_t kKnobFace = 0x3030c0ff;
constexpr uint32_t kKnobFrame = 0x8080ffff;
constexpr float kHighlightFactor = 1.4f;
// Past this the step's decimals are float noise: 1/3 would never run out of them.
constexpr int32_t kMaximumDecimals = 9;
constexpr double kScaleLimit = 2147483648.0;

bool Held(int32_t left, int32_t right)
{
    return IsKeyDown(left) || IsKeyDown(right);
}

} // namespace

void FormatSliderNumber(FixedStringBase& target, float value)
{
    target.Printf("%f", double(value));
    const char* begin = target.Begin();
    size_t length = target.Length();
    if (std::find(begin, begin + length, '.') == begin + length)
        return;
    // The '.' stops this loop, so 100.000000 ends as 100 and not 1.
    while (length > 0 && begin[length - 1] == '0')
        --length;
    if (length > 0 && begin[length - 1] == '.')
        --length;
    target.SetLength(length);
}

// Reversed limits give an empty range and a negative step, so Snap skips its rounding. A step
// wider than the range is cut to the range.
WidgetSlider::WidgetSlider(const char* label, float minimum, float maximum, float step)
    : Widget(WidgetKind::Slider, label)
    , m_minimum(minimum)
    , m_maximum(std::max(minimum, maximum))
    , m_step(std::min(maximum - minimum, step))
{
    FormatSliderNumber(m_minimumText, m_minimum);
    FormatSliderNumber(m_maximumText, m_maximum);
}

float WidgetSlider::Clamp(float value) const
{
    // NaN comes out as the maximum, because std::min returns its first argument when the
    // comparison fails.
    return std::max(m_minimum, std::min(m_maximum, value));
}

void WidgetSlider::Snap(float value)
{
    m_shownValue = value;
    // Without a range or a step there is nothing to snap to (and the step would divide by 0).
    if (!(m_step > 0.0f) || !HasRange()) {
        m_value = Clamp(value);
        return;
    }
    // Counts the decimals the step needs; r is what rounding leaves over. For 0.25, r goes 0.25,
    // -0.5, 0, which gives 2 decimals.
    float r = m_step - std::floor(m_step + 0.5f);
    int32_t decimals = 0;
    while (std::fabs(r) > std::fabs(m_step * 0.1f) && decimals < kMaximumDecimals) {
        r = 10.0f * r - std::floor(10.0f * r + 0.5f);
        ++decimals;
    }
    double scaledValue = value;
    double scaledStep = m_step;
    int32_t scalings = 0;
    for (int32_t i = 0; i < decimals; ++i) {
        // Stops before either number passes the limit, so scalings can be lower than decimals and
        // the way back must use scalings.
        if (std::fabs(scaledValue * 10.0) > kScaleLimit || std::fabs(scaledStep * 10.0) > kScaleLimit)
            break;
        scaledValue *= 10.0;
        scaledStep *= 10.0;
        ++scalings;
    }
    if (std::fabs(scaledValue) > kScaleLimit || std::fabs(scaledStep) > kScaleLimit) {
        m_value = Clamp(value);
        return;
    }
    int64_t integerValue = std::llround(scaledValue);
    const int64_t integerStep = std::llround(scaledStep);
    // Reached when scaling stopped early: value 1e9 with step 0.25 stays unscaled, the step rounds
    // to 0 and the modulo below would divide by it.
    if (integerStep == 0) {
        m_value = Clamp(value);
        return;
    }
    // Adds half a step, then drops the remainder. With step 0.25, a value of 0.4 is 40 against 25:
    // 40 + 12 = 52, less 2 is 50, so 0.5. Multiples count from 0, not from the minimum.
    integerValue += integerStep / 2;
    integerValue -= integerValue % integerStep;
    float snapped = float(integerValue);
    for (int32_t i = 0; i < scalings; ++i)
        snapped *= 0.1f;
    const float power = std::pow(10.0f, float(decimals));
    snapped = std::floor(snapped * power) / power;
    m_value = Clamp(snapped);
}

void WidgetSlider::SetValue(float value)
{
    const float previous = m_value;
    Snap(Clamp(value));
    // Compares snapped values, so a drag within one step moves the knob without an event.
    if (m_value != previous)
        FireEvent(WidgetEventType::ValueChanged);
}

bool WidgetSlider::Measure(int32_t& width, int32_t& height)
{
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    if (!panel || !panel->MeasureText(m_label, m_labelWidth, m_labelHeight))
        return false;
    m_knobHeight = panel->LineHeight();
    m_knobWidth = int32_t(m_knobWidthFactor * float(m_knobHeight));
    m_trackHeight = int32_t(m_trackHeightFactor * float(m_knobHeight));
    m_width = std::max(kTrackWidth + 2 * m_knobWidth, m_labelWidth);
    m_height = m_trackHeight + 2 * m_labelGap + 2 * m_labelHeight;
    // Used by Ctrl drags. m_width includes the knob margins or a long label, so a pixel is worth
    // less here than in a plain drag, which divides by kTrackWidth.
    m_valuePerPixel = (m_maximum - m_minimum) / float(m_width);
    width = m_width;
    height = m_height;
    return width >= 1 && height >= 1;
}

void WidgetSlider::Draw(int32_t x, int32_t y)
{
    int32_t width = 0;
    int32_t height = 0;
    if (!Measure(width, height))
        return;
    StoreRect(x, y);
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    m_track = {x, y + m_labelHeight + m_labelGap, x + kTrackWidth + m_knobWidth,
               y + m_labelHeight + m_labelGap + m_trackHeight};
    // With a knob 10 wide, range 0 to 1 and shown value 0.5 this is 240 * 0.5 = 120. An empty
    // range would divide by 0.
    m_knobOffset = HasRange() ? int32_t(float(kTrackWidth - m_knobWidth) * (m_shownValue - m_minimum) /
                                        (m_maximum - m_minimum))
                              : 0;
    // Negative when the knob is taller than the track, so it sticks out at both edges: heights 15
    // and 20 give 7 - 10 = -3.
    const int32_t d = m_trackHeight / 2 - m_knobHeight / 2;
    m_knob = {x + m_knobOffset, m_track.top + d, x + m_knobOffset + m_knobWidth, m_track.bottom - d};

    panel->SetColour(kSliderText);
    panel->DrawText(x, y, m_label, m_plainText);
    panel->SetColour(kTrack);
    panel->FillRect(m_track.left, m_track.top, kTrackWidth, m_trackHeight);
    const bool bright = m_highlighted && (m_overKnob || m_dragging);
    auto colour = [bright](uint32_t c) { return bright ? ScaleColour(c, kHighlightFactor) : c; };
    const int32_t knobHeight = m_knob.bottom - m_knob.top;
    panel->SetColour(colour(kKnobShadow));
    panel->FillRect(m_knob.left + 1, m_knob.top + 1, m_knobWidth + 1, knobHeight + 1);
    panel->SetColour(colour(kKnobFace));
    panel->FillRect(m_knob.left, m_knob.top, m_knobWidth, knobHeight);
    panel->SetColour(colour(kKnobFrame));
    panel->DrawBevel(m_knob.left, m_knob.top, m_knobWidth, knobHeight, false);

    panel->SetColour(kSliderText);
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    // Each limit text is left out once the knob reaches it, since the value text shares their
    // line.
    if (panel->MeasureText(m_minimumText, textWidth, textHeight) && m_knobOffset >= textWidth)
        panel->DrawText(x, m_knob.bottom, m_minimumText, m_plainText);
    if (panel->MeasureText(m_maximumText, textWidth, textHeight) &&
        kTrackWidth - textWidth - m_knobWidth >= m_knobOffset)
        panel->DrawText(x + kTrackWidth - textWidth, m_knob.bottom, m_maximumText, m_plainText);
    FormatSliderNumber(m_valueText, m_value);
    if (panel->MeasureText(m_valueText, textWidth, textHeight)) {
        const int32_t valueX = m_knobOffset < kTrackWidth / 2 ? x + m_knobOffset : x + m_knobOffset - textWidth;
        panel->DrawText(valueX, m_knob.bottom, m_valueText, m_plainText);
    }
}

bool WidgetSlider::OnHover(int32_t x, int32_t y)
{
    // The grab area extends one knob width to each side and half a label height below.
    m_overKnob = m_knob.left - m_knobWidth <= x && x <= m_knob.right + m_knobWidth && m_knob.top <= y &&
                 y <= m_knob.bottom + m_labelHeight / 2;
    m_anchorX = x;
    return false;
}

bool WidgetSlider::OnMouseButton(bool pressed, int32_t x, int32_t y)
{
    if (pressed) {
        if (m_highlighted && m_overKnob) {
            m_dragging = true;
            m_anchorX = x;
            RequestFocus();
            return true;
        }
        if (m_track.left <= x && x <= m_track.right && m_track.top <= y && y <= m_track.bottom) {
            RequestFocus();
            // The hit rectangle is one knob width longer than the painted bar: 260 for a 10 pixel
            // knob, so a click 130 pixels in picks the middle.
            const float span = float(m_track.right - m_track.left);
            SetValue(m_minimum + float(x - m_track.left) / span * (m_maximum - m_minimum));
            m_dragging = true;
            m_anchorX = x;
            return true;
        }
        return false;
    }
    if (m_dragging) {
        if (std::shared_ptr<WidgetPanel> panel = m_panel.lock())
            panel->ClearFocus();
        m_dragging = false;
        return true;
    }
    return false;
}

bool WidgetSlider::OnMouseMove(int32_t x, int32_t)
{
    if (!m_dragging) {
        m_anchorX = x;
        return false;
    }
    float value = 0.0f;
    if (Held(ConsoleKey::kLeftCtrl, ConsoleKey::kRightCtrl)) {
        const float dx = float(x - m_anchorX);
        const bool shift = Held(ConsoleKey::kLeftShift, ConsoleKey::kRightShift);
        float change = 0.0f;
        // When a pixel is worth more than a step, each pixel moves one step instead. Range 0 to
        // 1000, step 1 and width 270 make a pixel about 3.7, so 3 pixels add 3, or 0.75 with
        // Shift.
        if (m_valuePerPixel > m_step) {
            change = dx * m_step;
            if (shift)
                change /= m_fineDivisor;
        } else if (shift && m_valuePerPixel > m_step / m_fineDivisor) {
            change = dx * m_step / m_fineDivisor;
        } else {
            change = dx * m_valuePerPixel;
        }
        // Alt counts only when a pixel is worth more than 4 steps; at 3.7 it is ignored.
        if (Held(ConsoleKey::kLeftAlt, ConsoleKey::kRightAlt) && m_valuePerPixel > m_step * m_coarseFactor)
            change *= m_coarseFactor;
        // Builds on the unsnapped value; from m_value, moves much smaller than a step would be
        // rounded away each time.
        value = m_shownValue + change;
    } else {
        value = m_minimum + float(x - m_track.left) / float(kTrackWidth) * (m_maximum - m_minimum);
    }
    SetValue(Clamp(value));
    m_anchorX = x;
    return true;
}

void WidgetSlider::Revert()
{
    if (m_revertPoint == m_value)
        return;
    SetValue(m_revertPoint);
    FireEvent(WidgetEventType::ValueChanged);
}

bool WidgetSlider::LoadState(const std::string& text)
{
    const float previous = m_value;
    // Text that does not start with a number reads as 0, which is then clamped into the range.
    Snap(Clamp(std::strtof(text.c_str(), nullptr)));
    if (m_value != previous)
        FireEvent(WidgetEventType::ValueChanged);
    return true;
}

void WidgetSlider::SaveState(std::string& text) const
{
    // Room for the longest finite float: sign, 39 digits, '.' and 6 decimals make 47 characters.
    FixedString<64> number;
    FormatSliderNumber(number, m_value);
    text.append(number.Begin(), std::min<size_t>(number.Length(), 63));
}

} // namespace hvn
