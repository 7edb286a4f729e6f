#pragma once

#include "console/Widget.h"

#include <vector>

namespace hvn {

// A titled list of texts with one selected row, a scroll bar when the entries exceed the
// visible rows, and key, wheel, hover and drag navigation. It takes the keys while focused.
//
// Main thread only.
class WidgetList : public Widget {
public:
    void Draw(int32_t x, int32_t y) override;
    bool Measure(int32_t& width, int32_t& height) override;
    bool OnMouseButton(bool pressed, int32_t x, int32_t y) override;
    bool OnMouseMove(int32_t x, int32_t y) override;
    bool OnHover(int32_t x, int32_t y) override;
    bool OnWheel(int32_t x, int32_t y, float delta) override;
    bool OnKey(int32_t key) override;
    [[nodiscard]] bool CapturesKeys() const override { return true; }
    [[nodiscard]] int32_t GetSelectedIndex() const override { return m_selected; }
    [[nodiscard]] const String& GetSelectedText() const override;
    bool LoadState(const std::string& text) override;
    void SaveState(std::string& text) const override;

    // Keeps the selection inside the entries and visible; reports a changed selection.
    void Normalise();
    void Select(int32_t row)
    {
        m_selected = row;
        Normalise();
    }
    [[nodiscard]] const std::vector<String>& Entries() const { return m_entries; }
    [[nodiscard]] int32_t FirstVisibleRow() const { return m_firstVisible; }
    [[nodiscard]] int32_t VisibleRows() const { return m_visibleRows; }
    [[nodiscard]] int32_t RowHeight() const { return m_rowHeight; }
    [[nodiscard]] int32_t ActivatedRow() const { return m_activated; }

protected:
    WidgetList(const char* label, int32_t maximumVisibleRows, std::vector<String> entries);
    friend class Widget;

private:
    [[nodiscard]] bool InsideArea(int32_t x, int32_t y) const;
    [[nodiscard]] int32_t RowAt(int32_t y) const;

    std::vector<String> m_entries;
    int32_t m_maximumVisibleRows = 10;
    int32_t m_selected = 0;
    int32_t m_lastNotified = -1;
    int32_t m_firstVisible = 0;
    int32_t m_labelHeight = 0;
    int32_t m_labelWidth = 0;
    int32_t m_visibleRows = 0;
    int32_t m_rowHeight = 0;
    int32_t m_activated = -1;
    int32_t m_areaLeft = 0;
    int32_t m_areaTop = 0;
    int32_t m_areaRight = 0;
    int32_t m_areaBottom = 0;
    float m_dragAccumulator = 0.0f;
    float m_dragY = 0.0f;
    bool m_pressed = false;
    bool m_dragged = false;
};

} // namespace hvn
