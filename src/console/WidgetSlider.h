#pragma once

#include "console/Widget.h"

namespace hvn {

// Writes value with "%f" and drops trailing zeros, then a trailing '.' (0.250000 gives 0.25).
void FormatSliderNumber(FixedStringBase& target, float value);

// A horizontal slider 250 pixels long with its label above and the minimum, maximum and value
// texts below the knob. Values are snapped to the step. A track click jumps to the pointer; a
// drag follows it, or with Ctrl moves in steps (finer with Shift, coarser with Alt).
//
// A slider whose range is empty or whose step is 0 keeps its value unsnapped and its knob at
// the start of the track.
//
// Main thread only.
class WidgetSlider : public Widget {
public:
    static constexpr int32_t kTrackWidth = 250;

    void Draw(int32_t x, int32_t y) override;
    bool Measure(int32_t& width, int32_t& height) override;
    bool OnMouseButton(bool pressed, int32_t x, int32_t y) override;
    bool OnMouseMove(int32_t x, int32_t y) override;
    bool OnHover(int32_t x, int32_t y) override;
    void Snapshot() override { m_revertPoint = m_value; }
    void Revert() override;
    bool LoadState(const std::string& text) override;
    void SaveState(std::string& text) const override;
    virtual void Snap(float value);

    // Clamps, snaps and stores the value; ValueChanged when it changed.
    void SetValue(float value);
    [[nodiscard]] float Value() const { return m_value; }
    [[nodiscard]] float ShownValue() const { return m_shownValue; }
    [[nodiscard]] float Minimum() const { return m_minimum; }
    [[nodiscard]] float Maximum() const { return m_maximum; }
    [[nodiscard]] float Step() const { return m_step; }
    [[nodiscard]] int32_t KnobOffset() const { return m_knobOffset; }
    [[nodiscard]] const Widget::ScreenRect& KnobRect() const { return m_knob; }
    [[nodiscard]] const Widget::ScreenRect& TrackRect() const { return m_track; }
    [[nodiscard]] const String& MinimumText() const { return m_minimumText; }
    [[nodiscard]] const String& MaximumText() const { return m_maximumText; }
    [[nodiscard]] bool IsDragging() const { return m_dragging; }

protected:
    WidgetSlider(const char* label, float minimum, float maximum, float step);
    friend class Widget;

private:
    [[nodiscard]] bool HasRange() const { return m_maximum > m_minimum; }
    [[nodiscard]] float Clamp(float value) const;

    float m_fineDivisor = 4.0f;
    float m_coarseFactor = 4.0f;
    int32_t m_labelGap = 3;
    float m_trackHeightFactor = 0.75f;
    float m_knobWidthFactor = 0.5f;
    int32_t m_knobOffset = 0;
    int32_t m_knobWidth = 7;
    int32_t m_knobHeight = 20;
    int32_t m_trackHeight = 10;
    Widget::ScreenRect m_track;
    Widget::ScreenRect m_knob;
    FixedString<16> m_minimumText;
    FixedString<16> m_maximumText;
    FixedString<16> m_valueText;
    int32_t m_labelWidth = 50;
    int32_t m_labelHeight = 17;
    float m_value = 1.5f;
    float m_shownValue = 1.5f;
    float m_revertPoint = 0.0f;
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    float m_step = 0.0f;
    float m_valuePerPixel = 0.01f;
    bool m_overKnob = false;
    bool m_dragging = false;
    int32_t m_anchorX = 0;
};

} // namespace hvn
