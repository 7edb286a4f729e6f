#pragma once

#include "script/components/ComponentOp.h"

namespace hvn::ComponentOps {

// A container's scroll offset and content extent; 0 for every other component. Main thread only.
const ScriptStatus* GetScrollX(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetScrollY(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetScrollWidth(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* GetScrollHeight(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Pops y, then x: each is clamped to 0 .. max(content extent, laid-out extent) - laid-out extent
// before it is stored; other components ignore them.
const ScriptStatus* SetScroll(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);

} // namespace hvn::ComponentOps
