#pragma once

#include "ui/Component.h"
#include "ui/GraphicProperties.h"
#include "ui/PressFade.h"
#include "ui/TextProperties.h"

namespace hvn {

// Type 12: a skinned check box, a square box drawn from an eight-row skin sprite (the button's
// rows and fades) beside a label. A click toggles it at once; the interface manager delivers the
// click as hook 50 and clears `clickPending`.
//
// Main thread only.
class CheckboxComponent : public Component {
public:
    // Where the box and label go, and how the label is aligned, for an alignment value.
    struct Placement {
        int32_t boxX = 0;
        int32_t boxY = 0;
        int32_t boxSize = 0;
        int32_t labelX = 0;
        int32_t labelWidth = 0;
        uint8_t labelAlignment = 0;
    };

    CheckboxComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 12, contentKind) {}

    void Decode(PacketBuffer& buffer, int32_t version) override;
    void ApplySkin() override;
    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;
    void SetInteractive(bool on) override { SetEnabled(on); }
    [[nodiscard]] bool RequestStateChange() override { return OnClick(); }
    [[nodiscard]] bool IsBusy() const override { return IsAnimating(); }

    void SetEnabled(bool on);
    [[nodiscard]] bool OnClick();
    [[nodiscard]] bool IsAnimating() const { return clickPending != 0 && fade.pressTimer != 0.0f; }
    void SetSelected(bool on);
    [[nodiscard]] bool Enabled() const { return interactive != 0; }
    [[nodiscard]] Placement Place(int32_t x, int32_t y) const;

    TextProperties text;
    GraphicProperties skin;
    uint8_t ticked = 0;
    int32_t alignment = 0;
    // 0: the component's height.
    uint8_t boxSize = 0;
    // The state the rows show; it takes `ticked` halfway through the press.
    uint8_t tickedShown = 0;
    uint8_t clickPending = 0;
    PressFade fade;

private:
    void Click();
};

} // namespace hvn
