#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class Clipboard;
class Component;
class FocusTarget;
class FontFace;
class MinimapServices;
struct HolderAnchor;
class WorldMapLink;
class WorldViewServices;

// What a layout request after a change of layout values covers.
enum class RelayoutScope : uint8_t {
    // The component inside its parent's laid-out size (the canvas for a root).
    InParent,
    // A container's children, the container itself sized again first.
    Container,
    // A plain container's children inside its padding, the container left as it is.
    Content,
};

// What the focus-holding components (text inputs and lists) need of the interface around them: the
// keyboard focus, fonts, the clipboard and the pointer. The interface manager provides it through
// its store; tests provide their own.
//
// Main thread only.
class ComponentServices {
public:
    // Gives the focus to target (the previous holder loses it first).
    virtual void SetKeyboardFocus(FocusTarget* target) = 0;
    // Forgets the holder, then tells it that it lost the focus.
    virtual void ClearKeyboardFocus() = 0;
    // The face of a font id; empty while it is not loaded or for an unknown id.
    [[nodiscard]] virtual SharedPtr<FontFace> FaceOfFont(int32_t fontId) = 0;
    // Null when the application has no clipboard.
    [[nodiscard]] virtual Clipboard* SystemClipboard() = 0;
    // The pointer in canvas units.
    virtual void PointerPosition(int32_t& x, int32_t& y) = 0;
    // The position of the oldest press not yet consumed this tick; false when there is none.
    [[nodiscard]] virtual bool PendingPress(int32_t& x, int32_t& y) = 0;
    // Wheel notches of this tick, positive downwards.
    [[nodiscard]] virtual int32_t WheelNotches() const = 0;
    // The canvas height in canvas units.
    [[nodiscard]] virtual int32_t CanvasHeight() const = 0;
    // Where the holder components publish their anchor point; null when nothing keeps one.
    [[nodiscard]] virtual HolderAnchor* Anchor() { return nullptr; }
    // The application's world map; null when it has none.
    [[nodiscard]] virtual WorldMapLink* MapLink() { return nullptr; }
    // The world view's and the compass's link to the world; null when the application has none.
    [[nodiscard]] virtual WorldViewServices* WorldViewLink() { return nullptr; }
    // The minimap's link to the application; null when the application has none.
    [[nodiscard]] virtual MinimapServices* MinimapLink() { return nullptr; }
    // The primary mouse button is down, wherever the pointer is.
    [[nodiscard]] virtual bool PrimaryButtonDown() const { return false; }
    // The component that holds the keyboard focus while it lives; empty when none does.
    [[nodiscard]] virtual SharedPtr<Component> FocusedComponent() const { return {}; }
    // What a component hangs from: its parent component, or for a root the component that holds
    // its interface as an open sub-interface; empty when there is none.
    [[nodiscard]] virtual SharedPtr<Component> ResolveLinkTarget(const Component& /*component*/)
    {
        return {};
    }

    // Lays the component out again after a script changed its layout values; no resize hooks run.
    // Nothing happens where no layout runs.
    virtual void Relayout(const SharedPtr<Component>& /*component*/, RelayoutScope /*scope*/) {}

protected:
    ~ComponentServices() = default;
};

} // namespace hvn
