#pragma once

#include "script/components/ComponentOp.h"

namespace hvn {

// Component operations that hand a component to the interface manager: keyboard focus, target
// bits, a script-started drag, the drag target reference and the resume request. Without a
// manager they change nothing (the target bits then come from the component's own settings).
// Main thread only.
namespace ComponentOps {

// Text inputs and lists only; any other component is a script error.
const ScriptStatus* FocusComponent(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetTargetBits(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Pops y, then x: the drag starts there when the component may be dragged.
const ScriptStatus* BeginDrag(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Pops the child id, then the component id: (-1, -1) clears the reference; a pair naming no
// component, a child id outside -1..64255, or component -1 with another child id is a script error.
const ScriptStatus* SetDragTarget(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Sends the resume message for the component unless another component already waits for its
// answer; the manager forgets the waiting component when sub-interfaces open or modal
// interfaces close.
const ScriptStatus* RequestResume(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);

} // namespace ComponentOps

} // namespace hvn
