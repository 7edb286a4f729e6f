#pragma once

#include "core/FixedString.h"
#include "core/String.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace hvn {

class Widget;
class WidgetContainer;
class WidgetPanel;

// What a widget reports to its owner. Refresh asks the owner to push the model's value into the
// widget; ValueChanged asks it to read the widget's value into the model.
enum class WidgetEventType : int32_t {
    Refresh = 1,
    Clicked = 2,
    ValueChanged = 3,
};

struct WidgetEvent {
    std::shared_ptr<Widget> widget;
    WidgetEventType type = WidgetEventType::Refresh;
};

using WidgetCallback = std::function<void(const WidgetEvent&)>;
// Saved widget state by label (LoadState, SaveState).
using WidgetStateMap = std::map<std::string, std::string>;

enum class WidgetKind : int32_t {
    Label = 1,
    Button = 2,
    Container = 3,
    Checkbox = 5,
    List = 7,
    Slider = 10,
};

// The abstract widget of the console's own toolkit (the popup of completion, the overlays'
// option panels): measured, drawn and hit-tested through its panel. Widgets are shared objects
// that know themselves, their panel and their parent only weakly; make them with Widget::Make.
// Their callbacks never run inside the operation that fires them: events are delivered at the
// start of the next frame (WidgetEventQueue).
//
// Main thread only.
class Widget {
public:
    // The toolkit's smallest row, whatever the font.
    static constexpr int32_t kMinimumLineHeight = 15;

    struct ScreenRect {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
    };

    template <typename T, typename... Args>
    [[nodiscard]] static std::shared_ptr<T> Make(Args&&... args)
    {
        std::shared_ptr<T> widget(new T(std::forward<Args>(args)...));
        widget->m_self = widget;
        return widget;
    }

    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    virtual void ClearCallback();
    virtual void SetFocused(bool focused);
    // Measures, stores the screen rectangle and draws at (x, y) in content coordinates.
    virtual void Draw(int32_t x, int32_t y) = 0;
    // False when the widget has nothing to show (a size below 1).
    virtual bool Measure(int32_t& width, int32_t& height) = 0;
    virtual bool OnMouseButton(bool pressed, int32_t x, int32_t y) = 0;
    virtual bool OnMouseMove(int32_t x, int32_t y);
    virtual bool OnHover(int32_t x, int32_t y) = 0;
    virtual bool OnWheel(int32_t x, int32_t y, float delta);
    // Asks the owner for the model's value; the first time also takes the revert point.
    virtual void Refresh();
    virtual void Snapshot();
    virtual void Revert();
    virtual void ForwardHook();
    virtual void ResetLayout();
    [[nodiscard]] virtual int32_t GetChecked() const;
    virtual void SetChecked(int32_t checked);
    [[nodiscard]] virtual const String& GetLabel() const;
    virtual void NoOp();
    [[nodiscard]] virtual int32_t GetId() const;
    [[nodiscard]] virtual int32_t GetSelectedIndex() const;
    [[nodiscard]] virtual const String& GetSelectedText() const;
    virtual bool LoadState(const std::string& text);
    virtual void SaveState(std::string& text) const;
    virtual bool OnKeyPreview(int32_t key);
    virtual bool OnKey(int32_t key);
    virtual bool OnKeyAfter(int32_t key);
    [[nodiscard]] virtual bool CapturesKeys() const;
    virtual void SetHighlighted(bool highlighted);
    virtual void SetPanel(const std::weak_ptr<WidgetPanel>& panel);

    // Queues the event for the next frame; nothing without a callback.
    void FireEvent(WidgetEventType type);
    // Queues this widget's callback with an event naming another widget.
    void FireEventAs(std::shared_ptr<Widget> widget, WidgetEventType type);
    void RequestFocus();
    void SetCallback(WidgetCallback callback) { m_callback = std::move(callback); }
    [[nodiscard]] bool HasCallback() const { return static_cast<bool>(m_callback); }
    void SetLabel(const char* text) { m_label = text; }
    void SetParent(const std::weak_ptr<WidgetContainer>& parent) { m_parent = parent; }

    [[nodiscard]] WidgetKind Kind() const { return m_kind; }
    [[nodiscard]] int32_t Width() const { return m_width; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    [[nodiscard]] const ScreenRect& Rect() const { return m_rect; }
    [[nodiscard]] bool IsHighlighted() const { return m_highlighted; }
    [[nodiscard]] bool Contains(int32_t x, int32_t y) const
    {
        return m_rect.left <= x && x < m_rect.right && m_rect.top <= y && y < m_rect.bottom;
    }
    [[nodiscard]] std::shared_ptr<WidgetPanel> Panel() const { return m_panel.lock(); }
    [[nodiscard]] std::shared_ptr<Widget> Self() const { return m_self.lock(); }

protected:
    Widget(WidgetKind kind, const char* label);
    // Stores the screen rectangle of a draw at (x, y) with the measured size.
    void StoreRect(int32_t x, int32_t y);
    // The text colour: brighter while the pointer is over the widget.
    [[nodiscard]] uint32_t TextColour() const;

    std::weak_ptr<Widget> m_self;
    int32_t m_offsetX = 0;
    int32_t m_offsetY = 0;
    WidgetKind m_kind;
    int32_t m_width = 0;
    int32_t m_height = 0;
    FixedString<16> m_label;
    std::weak_ptr<WidgetPanel> m_panel;
    std::weak_ptr<WidgetContainer> m_parent;
    ScreenRect m_rect;
    WidgetCallback m_callback;
    bool m_highlighted = false;
    bool m_snapshotted = false;
    bool m_plainText = false;
    // Check box: checked; button: pressed; label: grow-only.
    bool m_kindFlag = false;
};

} // namespace hvn
