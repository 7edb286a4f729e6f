/*
 * Applies queued property changes to the fields of one bound component and reads back the values
 * needed to compute them. Bind finds the component; the other methods then act on it by type
 * number. AsModel, TextOf and GraphicOf return null when the bound component has no such part, and
 * their callers turn that into a skipped write or a default result. SetPlacement only stores its
 * values; NotifyChanged is the separate step that makes the parent and the layout react to them.
 */
#include "ui/ComponentChangeTarget.h"

#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ComponentServices.h"
#include "ui/ComponentWithScroll.h"
#include "ui/InterfaceStore.h"
#include "ui/TextInputComponent.h"

namespace hvn {

namespace {

// The type number is compared first, so the cast runs only on a match, and dynamic_cast then
// confirms the class. A null component, another type number or another class all give null.
template <typename T>
T* As(Component* component, uint8_t type)
{
    return component != nullptr && component->type == type ? dynamic_cast<T*>(component) : nullptr;
}

} // namespace

bool ComponentChangeTarget::Bind(const InterfaceStore& store, int32_t uid)
{
    // Released before the checks, so each failing return leaves the target unbound instead of
    // still pointing at the previous component.
    Release();
    // Tested before the uid is split, because -1 would otherwise pass as interface 65535,
    // component 65535.
    if (uid == -1)
        return false;
    // The cast to unsigned keeps the shift from copying the sign bit into the interface number.
    // For example, uid 0x00120005 gives interface 18 and, below, index 5.
    const SharedPtr<DecodedInterface>& interface = store.LoadedInterface(int32_t(uint32_t(uid) >> 16));
    if (!interface)
        return false;
    const uint32_t index = uint32_t(uid) & 0xffff;
    // An index inside the list is not enough: an entry may have no component, and that counts as a
    // failed bind too.
    if (index >= interface->components.Size() || !interface->components[index].child)
        return false;
    m_interface = interface;
    m_component = interface->components[index].child;
    return true;
}

void ComponentChangeTarget::Release()
{
    m_component.Reset();
    m_interface.Reset();
}

// The pointer leads into the component itself, so it is valid only as long as the component lives.
// A type number whose class does not match gives null as well, not just the types without a text.
TextProperties* ComponentChangeTarget::TextOf(Component* component)
{
    if (component == nullptr)
        return nullptr;
    switch (component->type) {
    case 4:
        if (auto* text = dynamic_cast<TextComponent*>(component))
            return &text->text;
        return nullptr;
    case 10:
        if (auto* button = dynamic_cast<ButtonComponent*>(component))
            return &button->text;
        return nullptr;
    case 12:
        if (auto* box = dynamic_cast<CheckboxComponent*>(component))
            return &box->text;
        return nullptr;
    case 13:
        if (auto* input = dynamic_cast<TextInputComponent*>(component))
            return &input->text;
        return nullptr;
    default: return nullptr;
    }
}

// Buttons and checkboxes answer with their skin, so SetGraphic and SetGraphicFlag change the skin
// on types 10 and 12.
GraphicProperties* ComponentChangeTarget::GraphicOf(Component* component)
{
    if (component == nullptr)
        return nullptr;
    switch (component->type) {
    case 5:
        if (auto* graphic = dynamic_cast<GraphicComponent*>(component))
            return &graphic->graphic;
        return nullptr;
    case 10:
        if (auto* button = dynamic_cast<ButtonComponent*>(component))
            return &button->skin;
        return nullptr;
    case 12:
        if (auto* box = dynamic_cast<CheckboxComponent*>(component))
            return &box->skin;
        return nullptr;
    case 13:
        if (auto* input = dynamic_cast<TextInputComponent*>(component))
            return &input->graphic;
        return nullptr;
    default: return nullptr;
    }
}

ModelComponent* ComponentChangeTarget::AsModel() const
{
    return As<ModelComponent>(m_component.Get(), 6);
}

uint8_t ComponentChangeTarget::Type() const
{
    // An unbound target is of no listed type, so the queue leaves it alone.
    return m_component ? m_component->type : uint8_t(0xff);
}

void ComponentChangeTarget::SetText(const String& text)
{
    // The text input has its own operation (SetInputText), which lays its text out again.
    if (m_component && m_component->type != 13) {
        if (TextProperties* block = TextOf(m_component.Get()))
            block->text = text;
    }
}

// Goes through the component's own SetText instead of writing the text block as the method above
// does; components other than type 13 are left alone.
void ComponentChangeTarget::SetInputText(const String& text)
{
    if (auto* input = As<TextInputComponent>(m_component.Get(), 13))
        input->SetText(text);
}

// The values are filled by position and must stay in the order id, type, third, the same mapping
// SetModel uses to write them back.
ChangeableComponent::ModelValues ComponentChangeTarget::Model() const
{
    const ModelComponent* model = AsModel();
    if (model == nullptr)
        return {};
    return {model->modelId, model->modelSourceKind, model->ownerNameHash};
}

// Stores the three source fields and nothing more. Dropping the model already built from the old
// ones is a call of its own, ReleaseBuiltModel or ClearBuiltModel.
void ComponentChangeTarget::SetModel(const ModelValues& values)
{
    if (ModelComponent* model = AsModel()) {
        model->modelId = values.id;
        model->modelSourceKind = values.type;
        model->ownerNameHash = values.third;
    }
}

// For this target, releasing and clearing come to the same: both methods invalidate the
// component's model.
void ComponentChangeTarget::ReleaseBuiltModel()
{
    if (ModelComponent* model = AsModel())
        model->InvalidateModel();
}

void ComponentChangeTarget::ClearBuiltModel()
{
    if (ModelComponent* model = AsModel())
        model->InvalidateModel();
}

int32_t ComponentChangeTarget::AnimationId() const
{
    const ModelComponent* model = AsModel();
    return model != nullptr ? model->animationId : -1;
}

void ComponentChangeTarget::RestartAnimation(int32_t id)
{
    if (ModelComponent* model = AsModel()) {
        model->animationId = id;
        // Marked without comparing ids, so setting the id the model already has marks the
        // animation again.
        model->animationDirty = 1;
    }
}

void ComponentChangeTarget::SetColour(uint32_t colour)
{
    if (m_component)
        m_component->colour = colour;
}

// The flag means hidden: true hides the component, false shows it.
void ComponentChangeTarget::SetChildFlag(bool on)
{
    if (!m_component)
        return;
    const uint8_t hidden = on ? 1 : 0;
    m_component->hidden = hidden;
    // The interface is given the same value, so what its lists record about the component does not
    // drift from the component's own field.
    if (m_interface)
        m_interface->SetHiddenInLists(*m_component, hidden);
}

void ComponentChangeTarget::SetView(int32_t angleA, int32_t angleB, int32_t scale)
{
    if (ModelComponent* model = AsModel()) {
        model->angle1 = angleA;
        model->angle2 = angleB;
        model->zoom = scale;
    }
}

int32_t ComponentChangeTarget::ModelReference() const
{
    const ModelComponent* model = AsModel();
    return model != nullptr ? model->itemId : -1;
}

int32_t ComponentChangeTarget::OptionalSize() const
{
    const ModelComponent* model = AsModel();
    return model != nullptr ? model->referenceWidth : 0;
}

int32_t ComponentChangeTarget::Width() const
{
    return m_component ? m_component->computedWidth : 0;
}

// The casts keep the bit patterns and do not convert the numbers: the bits of 1.0f, 0x3f800000,
// are stored as the integer 1065353216.
void ComponentChangeTarget::SetViewOffsets(uint32_t floatBitsA, uint32_t floatBitsB, int32_t thirdAngle)
{
    if (ModelComponent* model = AsModel()) {
        model->offset2dX = int32_t(floatBitsA);
        model->offset2dY = int32_t(floatBitsB);
        model->angle3 = thirdAngle;
    }
}

// At most one branch can match, since each tests a different type number. Types 12 and 13 are left
// out although they have a text and an image, and an unbound target falls through all four.
void ComponentChangeTarget::SetFirstTypeValue(int32_t value)
{
    Component* component = m_component.Get();
    if (auto* text = As<TextComponent>(component, 4))
        text->SetItemId(value);
    else if (auto* graphic = As<GraphicComponent>(component, 5))
        graphic->SetItemId(value);
    else if (auto* model = As<ModelComponent>(component, 6))
        model->SetItemId(value);
    else if (auto* button = As<ButtonComponent>(component, 10))
        button->SetItemId(value);
}

void ComponentChangeTarget::SetSecondTypeValue(int32_t value)
{
    Component* component = m_component.Get();
    if (auto* text = As<TextComponent>(component, 4))
        text->SetItemCount(value);
    else if (auto* graphic = As<GraphicComponent>(component, 5))
        graphic->SetItemCount(value);
    else if (auto* model = As<ModelComponent>(component, 6))
        model->SetItemCount(value);
    else if (auto* button = As<ButtonComponent>(component, 10))
        button->SetItemCount(value);
}

// Reads both the set position with its modes and the computed position, in the order SetPlacement
// writes them back. An unbound target gives a default Placement.
ChangeableComponent::Placement ComponentChangeTarget::GetPlacement() const
{
    if (!m_component)
        return {};
    const Component& c = *m_component;
    return {c.x, c.y, c.xMode, c.yMode, c.computedX, c.computedY};
}

// Overwrites the computed position as well as the set one, so the component stands at the new
// place before any layout has run.
void ComponentChangeTarget::SetPlacement(const Placement& placement)
{
    if (!m_component)
        return;
    Component& c = *m_component;
    c.x = placement.x;
    c.y = placement.y;
    c.xMode = placement.xMode;
    c.yMode = placement.yMode;
    c.computedX = placement.currentX;
    c.computedY = placement.currentY;
}

void ComponentChangeTarget::NotifyChanged()
{
    // The parent link is locked before use and may yield nothing, for a component without a living
    // parent; the relayout below is still requested then.
    if (!m_component)
        return;
    // The parent arranges its children again (the linear and grid containers place them).
    if (ComponentPtr parent = m_component->parent.Lock())
        parent->ChildrenChanged();
    // Both the store and its services may be absent, in which case no relayout is requested.
    if (ComponentServices* services = m_component->store != nullptr ? m_component->store->Services() : nullptr)
        services->Relayout(m_component, RelayoutScope::InParent);
}

int32_t ComponentChangeTarget::ScrollY() const
{
    const ComponentWithScroll* container = ComponentRef::IsContainer(m_component.Get());
    return container != nullptr ? container->scrollY : 0;
}

int32_t ComponentChangeTarget::ContentHeight() const
{
    const ComponentWithScroll* container = ComponentRef::IsContainer(m_component.Get());
    return container != nullptr ? container->scrollHeight : 0;
}

int32_t ComponentChangeTarget::ViewHeight() const
{
    return m_component ? m_component->computedHeight : 0;
}

// The value is stored as given. ContentHeight and ViewHeight supply what a caller needs to bound
// it: a content of 500 in a view of 200 leaves 300 to scroll.
void ComponentChangeTarget::SetScrollY(int32_t y)
{
    if (ComponentWithScroll* container = ComponentRef::IsContainer(m_component.Get()))
        container->scrollY = y;
}

void ComponentChangeTarget::SetGraphic(int32_t id)
{
    GraphicProperties* graphic = GraphicOf(m_component.Get());
    if (graphic == nullptr)
        return;
    graphic->spriteId = id;
    // The cached key and the sprites belong to the previous id, so both are dropped along with it;
    // otherwise the old image could stay in use.
    graphic->cachedAtlasKey = -1;
    graphic->ReleaseSprites();
}

void ComponentChangeTarget::SetFont(int32_t id)
{
    if (TextProperties* text = TextOf(m_component.Get()))
        text->fontId = id;
}

void ComponentChangeTarget::SetSubstitution(int32_t slot, int32_t first, int32_t second)
{
    // The result is discarded, so the caller is not told whether the slot was changed.
    if (ModelComponent* model = AsModel())
        (void)model->SetRecolour(slot, first, second);
}

void ComponentChangeTarget::SetModelTriple(int32_t first, int32_t second, int32_t third)
{
    if (ModelComponent* model = AsModel())
        (void)model->SetReplacementPair(first, second, third);
}

void ComponentChangeTarget::SetTextFlag(bool on)
{
    if (TextProperties* text = TextOf(m_component.Get()))
        text->textFlag = on;
}

void ComponentChangeTarget::SetGraphicFlag(bool on)
{
    GraphicProperties* graphic = GraphicOf(m_component.Get());
    if (graphic == nullptr)
        return;
    // Only this one bit is set or cleared; the other flags in the byte keep their values.
    const uint8_t bit = GraphicProperties::kFlagRecordBit4;
    graphic->flags = uint8_t(on ? graphic->flags | bit : graphic->flags & ~bit);
}

void ComponentChangeTarget::SetTextSecondFlag(bool on)
{
    if (TextProperties* text = TextOf(m_component.Get()))
        text->secondFlag = on;
}

} // namespace hvn
