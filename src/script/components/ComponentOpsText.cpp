#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ListComponent.h"
#include "ui/TextInputComponent.h"

namespace hvn {

namespace component_op {

// Maps a component to the text properties inside it, or null. The pointer refers to a member of
// the component, so it must not outlive it.
TextProperties* TextBlockOf(Component* component)
{
    if (component == nullptr)
        return nullptr;
    // The type number picks the class and the cast then confirms it, so a component whose number
    // and class disagree yields null instead of a wrong pointer.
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
    case 16:
        if (auto* list = dynamic_cast<ListComponent*>(component))
            return &list->textProperties;
        return nullptr;
    default: return nullptr;
    }
}

} // namespace component_op

namespace ComponentOps {

using namespace component_op;

namespace {

// Pops N ints (the slot on top) and finds slot 0's text block; null when the slot is not 0 or
// the component has none. `ok` is false when the stack ran short.
template <size_t N>
TextProperties* PopTextWithSlot(const ComponentPtr& component, ScriptVMState& state, int32_t (&v)[N], bool& ok)
{
    ok = PopInts(state, v);
    // Operands are stored deepest first, so the slot, popped from the top, is the last element.
    // With N = 2, v[0] is the value and v[1] the slot.
    if (!ok || v[N - 1] != 0)
        return nullptr;
    return TextBlockOf(component.Get());
}

// A getter of the slot group: one value, or `fallback` when not applicable.
template <typename Read>
const ScriptStatus* GetWithSlot(const ComponentPtr& component, ScriptVMState& state, int32_t fallback, Read read)
{
    int32_t slot[1];
    bool ok = false;
    TextProperties* text = PopTextWithSlot(component, state, slot, ok);
    // Null alone is ambiguous: it stands for a failed pop as well as for a missing block. Only the
    // first is an error; the second pushes the fallback.
    if (!ok)
        return ScriptError::Raise();
    return PushIntResult(state, text != nullptr ? read(*text) : fallback);
}

// A setter of the slot group: pops the value under the slot.
template <typename Write>
const ScriptStatus* SetWithSlot(const ComponentPtr& component, ScriptVMState& state, Write write)
{
    int32_t v[2];
    bool ok = false;
    TextProperties* text = PopTextWithSlot(component, state, v, ok);
    if (!ok)
        return ScriptError::Raise();
    // A slot other than 0 or a component without text ends here with both operands used and
    // nothing changed.
    if (text != nullptr)
        write(*text, v[0]);
    return ScriptStatuses::Ok();
}

// A setter without a slot.
template <typename Write>
const ScriptStatus* SetOne(const ComponentPtr& component, ScriptVMState& state, Write write)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (TextProperties* text = TextBlockOf(component.Get()))
        write(*text, v[0]);
    return ScriptStatuses::Ok();
}

// Operands deepest first: horizontal alignment, vertical alignment, line height.
void StoreLayout(TextProperties& text, const int32_t* v)
{
    // Each value keeps only its low eight bits: 300 is stored as 44.
    text.horizontalAlignment = uint8_t(v[0]);
    text.verticalAlignment = uint8_t(v[1]);
    text.lineHeight = uint8_t(v[2]);
}

} // namespace

#define KILN_TEXT_OP(name)                                                                                   \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)

KILN_TEXT_OP(GetTextShadowSlot)
{
    // The fallback -1 differs from both real answers, 0 and 1, so a script can tell "no text" from
    // "no shadow".
    return GetWithSlot(component, state, -1, [](const TextProperties& t) { return int32_t(t.shadow ? 1 : 0); });
}

KILN_TEXT_OP(SetTextShadowSlot)
{
    // Any non-zero value switches the shadow on, unlike SetTextShadow, which accepts only 1.
    return SetWithSlot(component, state, [](TextProperties& t, int32_t v) { t.shadow = v != 0; });
}

KILN_TEXT_OP(GetTextLayoutSlot)
{
    int32_t slot[1];
    bool ok = false;
    TextProperties* text = PopTextWithSlot(component, state, slot, ok);
    if (!ok)
        return ScriptError::Raise();
    // Three values are pushed even without a block, because the script expects three. Zeros are
    // used here, not the -1 of the single-value getters.
    if (text == nullptr)
        return PushInts(state, { 0, 0, 0 });
    // Listed in the order StoreLayout reads them, so the getter and the setters agree on
    // positions.
    return PushInts(state, { text->horizontalAlignment, text->verticalAlignment, text->lineHeight });
}

KILN_TEXT_OP(SetTextLayoutSlot)
{
    // v[0] to v[2] are the layout values and v[3] is the slot; StoreLayout reads just the first
    // three.
    int32_t v[4];
    bool ok = false;
    TextProperties* text = PopTextWithSlot(component, state, v, ok);
    if (!ok)
        return ScriptError::Raise();
    if (text != nullptr)
        StoreLayout(*text, v);
    return ScriptStatuses::Ok();
}

KILN_TEXT_OP(GetTextOpacitySlot)
{
    return GetWithSlot(component, state, -1, [](const TextProperties& t) { return int32_t(t.opacity); });
}

KILN_TEXT_OP(SetTextOpacitySlot)
{
    // Narrowed to a byte without clamping: 256 becomes 0 and -1 becomes 255.
    return SetWithSlot(component, state, [](TextProperties& t, int32_t v) { t.opacity = uint8_t(v); });
}

KILN_TEXT_OP(GetTextColourSlot)
{
    return GetWithSlot(component, state, -1, [](const TextProperties& t) { return int32_t(t.colour); });
}

KILN_TEXT_OP(SetTextColourSlot)
{
    // The cast keeps all 32 bits, so a colour with its top bit set arrives as a negative int and
    // is stored unchanged.
    return SetWithSlot(component, state, [](TextProperties& t, int32_t v) { t.colour = uint32_t(v); });
}

KILN_TEXT_OP(GetTextMaxLinesSlot)
{
    return GetWithSlot(component, state, -1, [](const TextProperties& t) { return int32_t(t.maximumLines); });
}

KILN_TEXT_OP(SetTextMaxLinesSlot)
{
    return SetWithSlot(component, state, [](TextProperties& t, int32_t v) { t.maximumLines = uint8_t(v); });
}

KILN_TEXT_OP(GetTextFontSlot)
{
    return GetWithSlot(component, state, -1, [](const TextProperties& t) { return t.fontId; });
}

KILN_TEXT_OP(SetTextFontSlot)
{
    return SetWithSlot(component, state, [](TextProperties& t, int32_t v) { t.fontId = v; });
}

KILN_TEXT_OP(GetTextFlagSlot)
{
    return GetWithSlot(component, state, -1, [](const TextProperties& t) { return int32_t(t.textFlag ? 1 : 0); });
}

KILN_TEXT_OP(SetTextFlagSlot)
{
    return SetWithSlot(component, state, [](TextProperties& t, int32_t v) { t.textFlag = v != 0; });
}

KILN_TEXT_OP(SetTextMaxLines)
{
    return SetOne(component, state, [](TextProperties& t, int32_t v) { t.maximumLines = uint8_t(v); });
}

KILN_TEXT_OP(SetTextShadow)
{
    // Only 1 switches the shadow on; 2 would clear it here but set it through SetTextShadowSlot.
    return SetOne(component, state, [](TextProperties& t, int32_t v) { t.shadow = v == 1; });
}

KILN_TEXT_OP(SetTextLayout)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (TextProperties* text = TextBlockOf(component.Get()))
        StoreLayout(*text, v);
    return ScriptStatuses::Ok();
}

KILN_TEXT_OP(GetTextFont)
{
    // Pops nothing, as there is no slot operand; -1 is the answer for a component without text.
    const TextProperties* text = TextBlockOf(component.Get());
    return PushIntResult(state, text != nullptr ? text->fontId : -1);
}

#undef KILN_TEXT_OP

} // namespace ComponentOps

} // namespace hvn
