#pragma once

#include "ui/ComponentHooks.h"

#include <string_view>

namespace hvn {

class ScriptVMState;

// The hook-setting operations take the hook to set off the running state's stacks. A script
// pushes the hook's script id first, then its arguments in signature order, then the signature
// text, which the operation has already popped when it calls here.
//
// Main thread only.
namespace HookCall {

// Fills `out` from the stacks: for the signature's characters from the last to the first, "s"
// pops an object-stack value, "l" a long, any other character an int; then the script id comes
// off the int stack. An id of -1 gives the cleared hook (id -2, no arguments). False when a
// stack runs out before the walk ends: `out` is then left cleared and the caller ends the run
// with a script error, since the stacks come from a script.
[[nodiscard]] bool PopFromStacks(ComponentHook& out, std::string_view signature, ScriptVMState& state);

} // namespace HookCall

} // namespace hvn
