#pragma once

#include "script/components/ComponentOp.h"

namespace hvn {

// The operations on the strings a component shows: its text (slot 0 of the text block; a text
// input's edit text), a text input's hint, the option texts and option base text, and the
// measuring of the laid-out text (caret position, character at a point).
//
// Popped texts are used up to their first NUL byte. A missing component or a type without the
// property changes nothing; getters then push the empty text or zeros. Main thread only.
namespace ComponentOps {

const ScriptStatus* GetTextSlot(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetText(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Records the text change when the component took the text.
const ScriptStatus* SetTextSlot(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* SetText(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Text inputs only: any other component is a script error.
const ScriptStatus* SetHintText(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetOptionBase(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* SetOptionBase(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Option n counts from 1; the empty text outside 1..count.
const ScriptStatus* GetOptionText(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Option n in 1..10; the list grows with empty texts up to n. Other n pop the text only.
const ScriptStatus* SetOptionText(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// x, y of the caret after n code points; 0, 0 without a text block or a loaded font face.
const ScriptStatus* CaretPosition(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// The code-point index nearest to (x, y); 0 without a text block or a loaded font face.
const ScriptStatus* CaretIndexAtPoint(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);

// Plain handler: the overhead text of the character in subject slot 1, sprite codes applied when
// they are enabled; the empty text when the slot is empty or the character shows none.
const ScriptStatus* SubjectOverheadText(KilnApp*, ScriptVMState&);

} // namespace ComponentOps

} // namespace hvn
