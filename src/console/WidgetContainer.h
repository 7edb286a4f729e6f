#pragma once

#include "console/Widget.h"

#include <vector>

namespace hvn {

class WidgetSlider;

// A widget that lays its children out in a column (or a row), optionally framed under its label.
//
// Main thread only.
class WidgetContainer : public Widget {
public:
    enum class Orientation : int32_t { Vertical = 0, Horizontal = 1 };

    void Draw(int32_t x, int32_t y) override;
    bool Measure(int32_t& width, int32_t& height) override;
    bool OnMouseButton(bool pressed, int32_t x, int32_t y) override;
    bool OnHover(int32_t x, int32_t y) override;
    void SetHighlighted(bool highlighted) override;
    void Refresh() override;
    void Snapshot() override;
    void Revert() override;
    void ForwardHook() override;
    void ResetLayout() override;
    void ClearCallback() override;
    void SetPanel(const std::weak_ptr<WidgetPanel>& panel) override;
    // The map form of the saved state: each child under its label.
    void SaveStates(WidgetStateMap& states) const;
    bool LoadStates(const WidgetStateMap& states);
    virtual void SetOrientation(Orientation orientation) { m_orientation = orientation; }

    void AddChild(const std::shared_ptr<Widget>& child);
    // A slider with its callback, range and step (the step is cut to the range).
    std::shared_ptr<WidgetSlider> AddSlider(const char* label, WidgetCallback callback, float minimum, float maximum,
                                            float step);
    void SetHeader(std::shared_ptr<Widget> header) { m_header = std::move(header); }
    void SetFramed(bool framed) { m_framed = framed; }
    void SetExpanded(bool expanded) { m_expanded = expanded; }
    [[nodiscard]] const std::vector<std::shared_ptr<Widget>>& Children() const { return m_children; }

protected:
    explicit WidgetContainer(const char* label);
    friend class Widget;

private:
    std::vector<std::shared_ptr<Widget>> m_children;
    std::shared_ptr<Widget> m_hovered;
    int32_t m_labelWidth = 0;
    int32_t m_labelHeight = 0;
    std::shared_ptr<Widget> m_header;
    Orientation m_orientation = Orientation::Vertical;
    bool m_framed = true;
    bool m_expanded = true;
};

// A check box bound to a byte flag: it shows the flag on Refresh and writes it on ValueChanged.
std::shared_ptr<Widget> AddCheckbox(WidgetContainer& container, const char* label, uint8_t* flag);

} // namespace hvn
