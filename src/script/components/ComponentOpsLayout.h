#pragma once

#include "script/components/ComponentOp.h"

namespace hvn {

// The operations on how components are placed: the linear (type 11) and grid (type 15)
// containers' arrangement, a plain container's padding, and the layout values (position, size,
// their modes, the aspect values, the scroll size) that scripts change and that are laid out
// again at once. Main thread only.
namespace ComponentOps {

// Arrangement of the linear and grid containers. A component of another type (or none) is a
// script error. Setters ask the container for a new arrangement only when a value changes.
const ScriptStatus* GetSpacing(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* SetSpacing(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetVertical(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* SetVertical(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetGridSettings(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* SetGridSettings(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Grid queries over W = max(laid-out width, content width) and H likewise; a column or row
// parameter below 1 (before the first arrangement raises it) counts as 1.
const ScriptStatus* GetGridColumns(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetGridRows(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetGridCellWidth(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetGridCellHeight(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// A plain container's padding (left, top, right, bottom); four zeros for other components.
const ScriptStatus* GetPadding(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Plain containers only: the low 16 bits of each value, then the children laid out again.
const ScriptStatus* SetPadding(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);

// Layout values. Each changed value first tells the parent (and for sizes the component itself)
// that its layout changed; the component is then laid out again in its parent whether or not
// anything changed, and a container's children with it. Without a component nothing happens.
// Position modes are clamped to 0..5, size modes to 0..4. The position setter records its change.
const ScriptStatus* SetPosition(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* SetSize(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* SetAspect(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Containers only: the content size, then the container and its children laid out again.
const ScriptStatus* SetScrollSize(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);

} // namespace ComponentOps

} // namespace hvn
