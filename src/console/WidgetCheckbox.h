#pragma once

#include "console/Widget.h"

namespace hvn {

// The drawing and state of a check box: a box the height of a row in front of its label.
//
// Main thread only.
class CheckboxBase : public Widget {
public:
    void Draw(int32_t x, int32_t y) override;
    bool Measure(int32_t& width, int32_t& height) override;
    void Snapshot() override;
    bool LoadState(const std::string& text) override;
    void SaveState(std::string& text) const override;
    [[nodiscard]] int32_t GetChecked() const override { return m_kindFlag ? 1 : 0; }
    void SetChecked(int32_t checked) override { m_kindFlag = checked != 0; }
    virtual void DrawBox(int32_t x, int32_t y) = 0;

protected:
    CheckboxBase(const char* label, bool checked);
    [[nodiscard]] int32_t BoxSize() const;

    bool m_revertPoint = false;
    int32_t m_labelWidth = 0;
};

// A check box that toggles on release and reports Clicked, then ValueChanged.
class WidgetCheckbox : public CheckboxBase {
public:
    bool OnMouseButton(bool pressed, int32_t x, int32_t y) override;
    bool OnHover(int32_t x, int32_t y) override;
    void Revert() override;
    void DrawBox(int32_t x, int32_t y) override;

protected:
    WidgetCheckbox(const char* label, bool checked)
        : CheckboxBase(label, checked)
    {
    }
    friend class Widget;
};

} // namespace hvn
