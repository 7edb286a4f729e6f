#pragma once

#include "script/components/ComponentOp.h"

#include <cstdint>

namespace hvn {

// The operations that build and order a container's dynamic children, and the hidden flag.
//
// Scripts name a dynamic child by (layer, index): layer 0 holds indexes 0 to 4095 (child id =
// index), layers 1 to 234 hold 256 indexes each (child id = index + 256 x layer + 3840). Any
// other pair ends the run with a script error.
//
// Main thread only.
namespace ComponentOps {

// Child id of (layer, index); false for a pair outside the layers.
[[nodiscard]] bool ChildIdOfLayer(int32_t layer, int32_t index, int32_t& childId);

// Component forms. Creating pops (deepest first) type, layer, index and makes the new child the
// chosen active component; the parent is the component when it is a container, else its parent.
const ScriptStatus* CreateChild(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* MoveToBack(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
const ScriptStatus* MoveToFront(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// The flag of the entry listing the component; 1 for a dynamic child no list holds.
const ScriptStatus* GetHidden(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);
// Hidden when the value is 1; every list entry of the component follows.
const ScriptStatus* SetHidden(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&);

// Plain handlers.
// Raw child id (0 to 64,255) in the container named by a component id.
const ScriptStatus* CreateChildById(KilnApp*, ScriptVMState&);
// A child created inside the dynamic child (layer 2, index 2) of a component id.
const ScriptStatus* CreateChildInChild(KilnApp*, ScriptVMState&);
const ScriptStatus* SelectChild(KilnApp*, ScriptVMState&);
const ScriptStatus* SelectAndClearChildren(KilnApp*, ScriptVMState&);
const ScriptStatus* HasChild(KilnApp*, ScriptVMState&);
const ScriptStatus* NextFreeChildIndex(KilnApp*, ScriptVMState&);
const ScriptStatus* NextFreeChildIndexOfLayer0(KilnApp*, ScriptVMState&);
const ScriptStatus* ClearActiveChildren(KilnApp*, ScriptVMState&);
const ScriptStatus* ClearChildrenById(KilnApp*, ScriptVMState&);
// Deletes the chosen active component from its parent; the active record keeps its reference.
const ScriptStatus* DeleteActiveChild(KilnApp*, ScriptVMState&);

} // namespace ComponentOps

} // namespace hvn
