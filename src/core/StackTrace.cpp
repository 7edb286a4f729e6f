#include "core/StackTrace.h"

#include <unwind.h>

namespace hvn {

namespace {

struct WalkState {
    uint64_t* values;
    int32_t max;
    int32_t count;
};

_Unwind_Reason_Code StoreFrame(_Unwind_Context* context, void* argument)
{
    auto* state = static_cast<WalkState*>(argument);
    if (state->count >= state->max)
        return _URC_END_OF_STACK;
    uint64_t address = _Unwind_GetIP(context);
    if (address != 0)
        state->values[state->count++] = address;
    // Stop as soon as the array is full rather than walking frames nobody will keep.
    return state->count >= state->max ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}

// Kept out of line so that this function is always one frame of the walk; callers count it in
// their skip.
__attribute__((noinline)) int32_t CaptureStackTrace(int32_t skip, int32_t max, uint64_t* values)
{
    if (values == nullptr || max <= 0)
        return 0;
    if (skip < 0)
        skip = 0;
    WalkState state { values, max, 0 };
    _Unwind_Backtrace(&StoreFrame, &state);

    int32_t stored = state.count;
    if (skip > 0 && skip < stored) {
        for (int32_t i = skip; i < stored; ++i)
            values[i - skip] = values[i];
    }
    int32_t count = stored - skip;
    if (count >= 0 && count < max) {
        for (int32_t i = count; i < max; ++i)
            values[i] = 0;
    }
    return count;
}

}
