/*
 * Reads and writes the state of two widgets, component types 10 and 12, on behalf of scripts. Each
 * operation turns the generic component into its concrete widget through Button or Checkbox, then
 * moves values between the script's int stack and the widget's fields. Setters take their operands
 * off the stack before they look at the widget, and write only once both steps have succeeded. A
 * component of the wrong kind is a script error, except for the two mode operations, which
 * tolerate it.
 */
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentWidgetOps.h"
#include "script/components/ComponentWidgetSupport.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"

namespace hvn::ComponentWidgetOps {

using namespace component_op;
using widget_op::As;

namespace {

constexpr int32_t kButtonType = 10;
constexpr int32_t kCheckboxType = 12;

// The result may be null, so a caller has to test it before use.
ButtonComponent* Button(const ComponentPtr& component) { return As<ButtonComponent>(component, kButtonType); }

CheckboxComponent* Checkbox(const ComponentPtr& component) { return As<CheckboxComponent>(component, kCheckboxType); }

// The target is already resolved by the caller, since a getter has no operand to pop first. On a
// null target nothing is pushed; the error is the whole result.
template <typename T, typename Read>
const ScriptStatus* GetButtonValue(T* target, ScriptVMState& state, Read read)
{
    if (target == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, read(*target));
}

// Pops one value, then needs the target: a missing one is a script error, and so is a value the
// writer refuses.
template <typename T, typename Write>
const ScriptStatus* SetButtonValue(T* (*find)(const ComponentPtr&), const ComponentPtr& component, ScriptVMState& state,
                        Write write)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The lookup comes in as a function, not as a finished pointer, so that it runs after the pop:
    // the operand is gone from the stack whether or not the widget exists.
    T* target = find(component);
    if (target == nullptr)
        return ScriptError::Raise();
    return write(*target, v[0]) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

} // namespace

const ScriptStatus* GetButtonToggled(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                     ScriptVMState& state)
{
    return GetButtonValue(Button(component), state, [](ButtonComponent& b) { return int32_t(b.typeFlag); });
}

const ScriptStatus* SetButtonToggled(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                     ScriptVMState& state)
{
    // The setter leaves the fade alone when the state does not change.
    return SetButtonValue(&Button, component, state, [](ButtonComponent& b, int32_t v) {
        // Exactly 1 selects; any other value, such as 2 or -1, deselects.
        b.SetSelected(v == 1);
        return true;
    });
}

const ScriptStatus* GetButtonMode(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    ButtonComponent* button = Button(component);
    // Without a button this answers 0, which a script cannot tell from a button whose stored mode
    // is 0.
    return PushIntResult(state, button != nullptr ? button->mode : 0);
}

const ScriptStatus* SetButtonMode(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The button test comes before the range test, so a mode of 3 is an error on a button but
    // passes silently on another component.
    ButtonComponent* button = Button(component);
    if (button == nullptr)
        return ScriptStatuses::Ok();
    // Signed: negative modes are stored.
    if (v[0] > 2)
        return ScriptError::Raise();
    button->mode = v[0];
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetButtonFlags(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    ButtonComponent* button = Button(component);
    if (button == nullptr)
        return ScriptError::Raise();
    // Listed in the order in which SetButtonFlags reads its operands.
    return PushInts(state, { button->showsItem ? 1 : 0, button->useItemText ? 1 : 0 });
}

const ScriptStatus* SetButtonFlags(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first: the item flag, flag B.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ButtonComponent* button = Button(component);
    if (button == nullptr)
        return ScriptError::Raise();
    // Each flag is normalised by comparing with 1, so an operand of 2 clears it and reads back as
    // 0.
    button->showsItem = v[0] == 1;
    button->useItemText = v[1] == 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetButtonTextOffsets(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                         ScriptVMState& state)
{
    ButtonComponent* button = Button(component);
    if (button == nullptr)
        return ScriptError::Raise();
    const uint8_t* o = button->textOffsets;
    // The bytes widen unsigned, so each result lies in 0 to 255.
    return PushInts(state, { int32_t(o[0]), int32_t(o[1]), int32_t(o[2]), int32_t(o[3]) });
}

const ScriptStatus* SetButtonTextOffsets(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                         ScriptVMState& state)
{
    // Deepest first: left, top, right, bottom.
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ButtonComponent* button = Button(component);
    if (button == nullptr)
        return ScriptError::Raise();
    // Each offset keeps only its low 8 bits, with no range error: 256 is stored as 0, and -1 as
    // 255, which is also what GetButtonTextOffsets then reports.
    for (size_t i = 0; i < 4; ++i)
        button->textOffsets[i] = uint8_t(v[i]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetChecked(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return GetButtonValue(Checkbox(component), state, [](CheckboxComponent& c) { return int32_t(c.ticked); });
}

const ScriptStatus* SetChecked(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return SetButtonValue(&Checkbox, component, state, [](CheckboxComponent& c, int32_t v) {
        // As with the button, only 1 ticks the box.
        c.SetSelected(v == 1);
        return true;
    });
}

const ScriptStatus* GetCheckAlignment(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    return GetButtonValue(Checkbox(component), state, [](CheckboxComponent& c) { return c.alignment; });
}

const ScriptStatus* SetCheckAlignment(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    return SetButtonValue(&Checkbox, component, state, [](CheckboxComponent& c, int32_t v) {
        // Accepts -1, 0, 1 and 2. Returning false makes SetButtonValue raise the script error,
        // with the old alignment kept though the operand is already popped.
        if (v < -1 || v > 2)
            return false;
        c.alignment = v;
        return true;
    });
}

const ScriptStatus* GetCheckBoxSize(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                    ScriptVMState& state)
{
    return GetButtonValue(Checkbox(component), state, [](CheckboxComponent& c) { return int32_t(c.boxSize); });
}

const ScriptStatus* SetCheckBoxSize(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                    ScriptVMState& state)
{
    return SetButtonValue(&Checkbox, component, state, [](CheckboxComponent& c, int32_t v) {
        // Never refuses a value but wraps it to a byte: 300 becomes 44, and GetCheckBoxSize
        // returns that 44.
        c.boxSize = uint8_t(v);
        return true;
    });
}

} // namespace hvn::ComponentWidgetOps
