#pragma once

#include "console/Widget.h"

namespace hvn {

// A push button that reports Clicked on release.
//
// Main thread only.
class WidgetButton : public Widget {
public:
    void Draw(int32_t x, int32_t y) override;
    bool Measure(int32_t& width, int32_t& height) override;
    bool OnMouseButton(bool pressed, int32_t x, int32_t y) override;
    bool OnMouseMove(int32_t x, int32_t y) override;
    bool OnHover(int32_t x, int32_t y) override;
    void SetFocused(bool focused) override;
    [[nodiscard]] bool IsPressed() const { return m_kindFlag; }

protected:
    // fixedWidth -1: as wide as the text.
    WidgetButton(const char* label, int32_t fixedWidth = -1);
    friend class Widget;

private:
    int32_t m_fixedWidth = -1;
    int32_t m_textOffset = 0;
};

} // namespace hvn
