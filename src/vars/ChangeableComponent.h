#pragma once

#include <cstdint>

namespace hvn {

class String;

// What the change queue needs of one interface component. The interface layer adapts its
// components to it; the queue decides which change applies to which component type and with
// which values, the component only stores them. Main thread only.
class ChangeableComponent {
public:
    // The model values of a model component: its model id, model type and third model value.
    struct ModelValues {
        int32_t id = -1;
        int32_t type = 0;
        int32_t third = 0;
    };
    // The requested position, its modes and the position in use.
    struct Placement {
        int32_t x = 0;
        int32_t y = 0;
        uint8_t xMode = 0;
        uint8_t yMode = 0;
        int32_t currentX = 0;
        int32_t currentY = 0;
    };

    virtual ~ChangeableComponent() = default;

    // The component type: 0, 11, 15 containers; 4 text; 5 graphic; 6 model; 10, 12 graphic with
    // text; 13 text input.
    [[nodiscard]] virtual uint8_t Type() const = 0;

    virtual void SetText(const String& text) = 0;
    // The text input's own set-text operation.
    virtual void SetInputText(const String& text) = 0;

    [[nodiscard]] virtual ModelValues Model() const = 0;
    virtual void SetModel(const ModelValues& values) = 0;
    // Releases the resources built from the current model values.
    virtual void ReleaseBuiltModel() = 0;
    // Installs no built model, so that the next draw builds the model afresh.
    virtual void ClearBuiltModel() = 0;

    [[nodiscard]] virtual int32_t AnimationId() const = 0;
    // Releases the animation asset, forgets the loaded animation and restarts it with the id.
    virtual void RestartAnimation(int32_t id) = 0;

    virtual void SetColour(uint32_t colour) = 0;
    // The component's flag in its parent's child list.
    virtual void SetChildFlag(bool on) = 0;

    // The first two view angles and the view scale, in the interface record's order.
    virtual void SetView(int32_t angleA, int32_t angleB, int32_t scale) = 0;
    // -1 when the component has no model reference.
    [[nodiscard]] virtual int32_t ModelReference() const = 0;
    [[nodiscard]] virtual int32_t OptionalSize() const = 0;
    [[nodiscard]] virtual int32_t Width() const = 0;
    // The two view floats (as 32-bit patterns) and the third view angle.
    virtual void SetViewOffsets(uint32_t floatBitsA, uint32_t floatBitsB, int32_t thirdAngle) = 0;

    // The two type-specific values, each through its own set operation.
    virtual void SetFirstTypeValue(int32_t value) = 0;
    virtual void SetSecondTypeValue(int32_t value) = 0;

    [[nodiscard]] virtual Placement GetPlacement() const = 0;
    virtual void SetPlacement(const Placement& placement) = 0;
    // Raises the component's change notification (its layout is out of date).
    virtual void NotifyChanged() = 0;

    // Containers: the scroll position, the content height and the visible height.
    [[nodiscard]] virtual int32_t ScrollY() const = 0;
    [[nodiscard]] virtual int32_t ContentHeight() const = 0;
    [[nodiscard]] virtual int32_t ViewHeight() const = 0;
    virtual void SetScrollY(int32_t y) = 0;

    // Sets the graphic id and drops the cached graphic.
    virtual void SetGraphic(int32_t id) = 0;
    virtual void SetFont(int32_t id) = 0;

    // Slot 0..15 of the model substitution tables (created on first use); the built model is
    // released and marked for rebuilding.
    virtual void SetSubstitution(int32_t slot, int32_t first, int32_t second) = 0;
    // The model component's three-value operation.
    virtual void SetModelTriple(int32_t first, int32_t second, int32_t third) = 0;

    // The text flag that follows the font id in the interface record.
    virtual void SetTextFlag(bool on) = 0;
    // Graphic flag 4 of the interface record.
    virtual void SetGraphicFlag(bool on) = 0;
    // The text's second flag, kept outside the interface record.
    virtual void SetTextSecondFlag(bool on) = 0;
};

} // namespace hvn
