#pragma once

#include "core/SharedPtr.h"
#include "ui/Component.h"
#include "ui/DecodedInterface.h"
#include "vars/ChangeableComponent.h"

#include <cstdint>

namespace hvn {

class InterfaceStore;

// One component of a loaded interface as the change queue sees it: the queue chooses which of
// its queued values apply to which component type, and this object writes them into the
// component's own fields. It is bound to one component at a time; the binding keeps the component
// and its interface alive until the next Bind or Release.
//
// Values that only a drawn model would use (the model's source, item, substitution slots) mark
// the model component for rebuilding; the component resolves them when it draws.
//
// Main thread only.
class ComponentChangeTarget final : public ChangeableComponent {
public:
    // Binds the static component uid & 0xffff of interface uid >> 16 when that interface is loaded
    // (the store is never asked to decode one) and the index names a component. False, with the
    // binding released, otherwise.
    [[nodiscard]] bool Bind(const InterfaceStore& store, int32_t uid);
    void Release();
    [[nodiscard]] Component* Bound() const { return m_component.Get(); }

    [[nodiscard]] uint8_t Type() const override;
    void SetText(const String& text) override;
    void SetInputText(const String& text) override;
    [[nodiscard]] ModelValues Model() const override;
    void SetModel(const ModelValues& values) override;
    void ReleaseBuiltModel() override;
    void ClearBuiltModel() override;
    [[nodiscard]] int32_t AnimationId() const override;
    void RestartAnimation(int32_t id) override;
    void SetColour(uint32_t colour) override;
    void SetChildFlag(bool on) override;
    void SetView(int32_t angleA, int32_t angleB, int32_t scale) override;
    // The item the model component shows: an item's view is scaled to the component's size.
    [[nodiscard]] int32_t ModelReference() const override;
    // The width the model's pose was designed for (0: none).
    [[nodiscard]] int32_t OptionalSize() const override;
    [[nodiscard]] int32_t Width() const override;
    void SetViewOffsets(uint32_t floatBitsA, uint32_t floatBitsB, int32_t thirdAngle) override;
    // The item id and the item count of the components that show an item (types 4, 5, 6, 10).
    void SetFirstTypeValue(int32_t value) override;
    void SetSecondTypeValue(int32_t value) override;
    [[nodiscard]] Placement GetPlacement() const override;
    void SetPlacement(const Placement& placement) override;
    void NotifyChanged() override;
    [[nodiscard]] int32_t ScrollY() const override;
    [[nodiscard]] int32_t ContentHeight() const override;
    [[nodiscard]] int32_t ViewHeight() const override;
    void SetScrollY(int32_t y) override;
    void SetGraphic(int32_t id) override;
    void SetFont(int32_t id) override;
    // The recolour slot of a model component.
    void SetSubstitution(int32_t slot, int32_t first, int32_t second) override;
    // The retexture slot of a model component: slot, material to replace, new material.
    void SetModelTriple(int32_t first, int32_t second, int32_t third) override;
    void SetTextFlag(bool on) override;
    void SetGraphicFlag(bool on) override;
    void SetTextSecondFlag(bool on) override;

    // The text block of the types that show a text (4, 10, 12, 13); null for the others.
    [[nodiscard]] static TextProperties* TextOf(Component* component);
    // The component's own image block (types 5, 10, 12, 13); null for the others.
    [[nodiscard]] static GraphicProperties* GraphicOf(Component* component);

private:
    [[nodiscard]] ModelComponent* AsModel() const;

    ComponentPtr m_component;
    SharedPtr<DecodedInterface> m_interface;
};

} // namespace hvn
