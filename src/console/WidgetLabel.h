#pragma once

#include "console/Widget.h"

namespace hvn {

// A line of text; with a wrap width it is cut to that width (with "...") and keeps one line's
// height. A grow-only label never shrinks, so a popup does not jump as its text changes.
//
// Main thread only.
class WidgetLabel : public Widget {
public:
    void Draw(int32_t x, int32_t y) override;
    bool Measure(int32_t& width, int32_t& height) override;
    bool OnMouseButton(bool pressed, int32_t x, int32_t y) override;
    bool OnHover(int32_t x, int32_t y) override;

    void SetText(const String& text) { m_label.CopyAssign(text); }
    [[nodiscard]] int32_t WrapWidth() const { return m_wrapWidth; }

protected:
    WidgetLabel(const char* text, int32_t wrapWidth, bool growOnly);
    friend class Widget;

private:
    int32_t m_wrapWidth = 0;
};

} // namespace hvn
