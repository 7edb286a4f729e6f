#pragma once

#include "script/components/ComponentOp.h"

#include <cstdint>

namespace hvn {

// The operations that configure the interactive components: text inputs, lists and their entries,
// buttons, check boxes, key slots, parameters and option ids, and the script's own firing of a
// component's layout hook. Each pops all its operands before it looks at the component. An
// operation that needs a component of one type ends the run with a script error on a missing
// component or one of another type; the key, parameter and option operations leave a missing
// component alone. Main thread only.
namespace ComponentWidgetOps {

#define KILN_COMPONENT_OP(name)                                                                              \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp* app,     \
                             ScriptVMState& state)
#define KILN_PLAIN_OP(name) const ScriptStatus* name(KilnApp* app, ScriptVMState& state)

// Text inputs (type 13), and the scrollbar block text inputs share with lists (type 16).
KILN_COMPONENT_OP(GetInputMode);
KILN_COMPONENT_OP(GetInputVariant);
KILN_COMPONENT_OP(GetMaxLength);
// Pops max length, variant, mode: mode above 2 or variant above 3 is a script error.
KILN_COMPONENT_OP(SetInputModes);
KILN_COMPONENT_OP(GetInputStyle);
KILN_COMPONENT_OP(SetInputStyle);
// Pops selection, error caret, caret: each RGB becomes RGBA with full opacity.
KILN_COMPONENT_OP(SetCaretColours);
KILN_COMPONENT_OP(GetScrollbarShown);
KILN_COMPONENT_OP(SetScrollbarShown);
KILN_COMPONENT_OP(GetScrollbarSettings);
KILN_COMPONENT_OP(SetScrollbarSettings);
// Pops nine values; the first two popped become the track image's vertical and horizontal edges,
// the seventh its sprite.
KILN_COMPONENT_OP(SetScrollbarTrack);

// Lists (type 16): settings and the selection.
KILN_COMPONENT_OP(GetDropDownEntries);
KILN_COMPONENT_OP(IsDropDown);
// 0 up to the client-wide limit of ComponentWidgetOps::kDropDownLimit; others are a script error.
KILN_COMPONENT_OP(SetDropDownEntries);
KILN_COMPONENT_OP(GetSelectionLimit);
KILN_COMPONENT_OP(GetEntryHeight);
KILN_COMPONENT_OP(SetEntryHeight);
KILN_COMPONENT_OP(GetDropDownButton);
KILN_COMPONENT_OP(SetDropDownButton);
KILN_COMPONENT_OP(GetListColours);
KILN_COMPONENT_OP(SetListColours);
KILN_COMPONENT_OP(ClearList);
KILN_COMPONENT_OP(GetSelectedCount);
// The value of the index-th selected entry; an index outside the selection is a script error.
KILN_COMPONENT_OP(GetSelectedValue);
// Empties the selection of a multiple-selection list; a single-selection list keeps its one.
KILN_COMPONENT_OP(ClearSelection);

// Lists (type 16): entries named by their value.
KILN_COMPONENT_OP(HasEntry);
KILN_COMPONENT_OP(IsEntryShown);
KILN_COMPONENT_OP(IsEntryEnabled);
KILN_COMPONENT_OP(IsEntrySelected);
KILN_COMPONENT_OP(SetEntryShown);
KILN_COMPONENT_OP(SetEntryEnabled);
KILN_COMPONENT_OP(SelectEntry);
KILN_COMPONENT_OP(SetEntryGraphic);
KILN_COMPONENT_OP(SetSelectionLimit);
// Fill the list from a key map of int keys and text values, or the entries' graphics from one of
// int keys and int (sprite id) values. A map that is missing or of other types is a script error
// and leaves the list as it was.
KILN_COMPONENT_OP(FillFromKeyMap);
KILN_COMPONENT_OP(GraphicsFromKeyMap);
// By-id form of the plain add: pops the component id, a value and a text; pushes 1 when added.
KILN_COMPONENT_OP(AddEntry);
// Pops a sprite id, a value and a text: adds to the active list, with the graphic unless it is -1.
KILN_PLAIN_OP(AddEntryWithGraphic);

// Buttons (type 10) and check boxes (type 12).
KILN_COMPONENT_OP(GetButtonToggled);
KILN_COMPONENT_OP(SetButtonToggled);
// On any other type the getter pushes 0 and the setter changes nothing, without an error.
KILN_COMPONENT_OP(GetButtonMode);
KILN_COMPONENT_OP(SetButtonMode);
KILN_COMPONENT_OP(GetButtonFlags);
KILN_COMPONENT_OP(SetButtonFlags);
KILN_COMPONENT_OP(GetButtonTextOffsets);
KILN_COMPONENT_OP(SetButtonTextOffsets);
KILN_COMPONENT_OP(GetChecked);
KILN_COMPONENT_OP(SetChecked);
KILN_COMPONENT_OP(GetCheckAlignment);
KILN_COMPONENT_OP(SetCheckAlignment);
KILN_COMPONENT_OP(GetCheckBoxSize);
KILN_COMPONENT_OP(SetCheckBoxSize);

// Key slots: slots are numbered 1 to 10 by scripts; the target slot has operations of its own. The
// four value operations need the component's key record (a script error without one); the key and
// character setters create it when they store something.
KILN_COMPONENT_OP(ClearSlotTimer);
KILN_COMPONENT_OP(SetSlotValues);
KILN_COMPONENT_OP(ClearTargetSlotTimer);
KILN_COMPONENT_OP(SetTargetSlotValues);
KILN_COMPONENT_OP(SetTargetSlotKey);
KILN_COMPONENT_OP(SetTargetSlotCharacter);
KILN_COMPONENT_OP(SetSlotCharacter);
// Pops five (key, modifiers) pairs and a slot number; the leading pairs with a key of 0 or more
// become the slot's keys, last pair first.
KILN_PLAIN_OP(SetSlotKeysFromPairs);
// By-id form: pops the component id, modifiers, key and a slot number.
KILN_COMPONENT_OP(SetSlotKey);

// Parameters, option ids and the layout hook.
KILN_COMPONENT_OP(SetIntParam);
KILN_COMPONENT_OP(SetTextParam);
KILN_COMPONENT_OP(SetOptionId);
// Queues the component's layout hook (event 43) with the running hook's event value + 1; above
// kMaxLayoutFiring nested firings it is a script error.
KILN_COMPONENT_OP(FireLayoutHook);

#undef KILN_COMPONENT_OP
#undef KILN_PLAIN_OP

// The most entries a drop-down shows open.
inline constexpr int32_t kDropDownLimit = 20;
// How deep script-fired layout hooks may chain.
inline constexpr int32_t kMaxLayoutFiring = 9;

} // namespace ComponentWidgetOps

} // namespace hvn
