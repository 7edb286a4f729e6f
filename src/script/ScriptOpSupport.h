#pragma once

#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <cstddef>
#include <cstdint>

namespace hvn::script_op {

// Pops N ints into v[0..N-1], v[0] the deepest. False, with nothing popped, when fewer are there.
template <size_t N>
[[nodiscard]] bool PopInts(ScriptVMState& state, int32_t (&v)[N])
{
    if (state.intCount < N)
        return false;
    state.intCount -= uint32_t(N);
    for (size_t i = 0; i < N; ++i)
        v[i] = state.intStack[state.intCount + i];
    return true;
}

// Pushes an operation's int result: Ok, or a script error when the stack is full.
inline const ScriptStatus* PushIntResult(ScriptVMState& state, int32_t v)
{
    return state.PushInt(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

// 64-bit results pushed as ints wrap, as 32-bit arithmetic would.
inline int32_t WrapToInt(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

} // namespace hvn::script_op
