#pragma once

#include "ui/Component.h"

namespace hvn {

struct DrawPass;
struct KeyEvent;

// The keyboard-focus part of the components that can hold focus (text inputs and lists). The
// interface manager keeps the holder through its component, so focus ends when the component goes.
//
// Main thread only.
class FocusTarget {
public:
    // The component this target belongs to; empty once it is gone.
    [[nodiscard]] virtual ComponentPtr GetOwner() = 0;
    [[nodiscard]] virtual bool IsOwner(const ComponentPtr& component) = 0;
    // Drawn after the interface's components, over them (an open drop-down).
    virtual void DrawOverlay(const DrawPass& /*pass*/) {}
    // Once per interface tick, after the component pass.
    virtual void Tick() {}
    virtual void OnFocusLost() {}
    // Whether the point (canvas units) belongs to the target rather than to what lies below.
    [[nodiscard]] virtual bool ContainsPoint(int32_t x, int32_t y) = 0;
    // False keeps the event and ends this tick's keyboard delivery.
    [[nodiscard]] virtual bool HandleKeyEvent(const KeyEvent& event) = 0;
    [[nodiscard]] virtual bool WantsTextInput() = 0;
    virtual void OnFocusGained() {}

protected:
    ~FocusTarget() = default;
};

} // namespace hvn
