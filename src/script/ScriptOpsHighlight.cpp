// The entity highlight styles: their modes, colours and start colours. A slot outside 0..7 ends
// the run after its operands are consumed.

#include "core/HighlightFade.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// 1 / 255 in single precision: script colours are bytes.
constexpr float kByteToUnit = 0.003921569f;

// The style of a slot, null outside the table (negative slots compare as large).
HighlightStyle* StyleAt(int32_t slot)
{
    // The cast folds both bounds into one comparison: slot -1 becomes 4294967295 and is refused
    // exactly as slot 8 is.
    if (uint32_t(slot) >= HighlightStyleTable::kStyleCount)
        return nullptr;
    return &HighlightStyleTable::Process().styles[size_t(slot)];
}

const ScriptStatus* SetMode(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    HighlightStyle* style = StyleAt(v[0]);
    // By now both operands are gone, so a bad slot ends the run with the style table untouched.
    if (style == nullptr)
        return ScriptError::Raise();
    style->mode = uint32_t(v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* Mode(KilnApp*, ScriptVMState& state)
{
    int32_t slot = 0;
    if (!state.PopInt(slot))
        return ScriptError::Raise();
    const HighlightStyle* style = StyleAt(slot);
    return style != nullptr ? PushIntResult(state, int32_t(style->mode)) : ScriptError::Raise();
}

const ScriptStatus* SetColour(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    HighlightStyle* style = StyleAt(v[0]);
    if (style == nullptr)
        return ScriptError::Raise();
    // Operand 0 is the slot, so channel c comes from v[c + 1]. A script value of 255 is stored as
    // about 1.0 and 51 as about 0.2.
    for (size_t c = 0; c < 3; ++c)
        style->colour[c] = float(v[c + 1]) * kByteToUnit;
    return ScriptStatuses::Ok();
}

const ScriptStatus* PushColour(ScriptVMState& state, const float (&colour)[3])
{
    // Channel 0 is pushed first, which leaves channel 2 on top of the stack. The cast truncates
    // instead of rounding: a stored 0.5 gives 127.5 and is pushed as 127.
    for (float component : colour) {
        if (!state.PushInt(int32_t(component * 255.0f)))
            return ScriptError::Raise();
    }
    return ScriptStatuses::Ok();
}

// The member pointer picks the colour array at compile time, so the current and the start colour
// share one body and differ only in their binding.
template <float (HighlightStyle::*Colour)[3]>
const ScriptStatus* ReadColour(KilnApp*, ScriptVMState& state)
{
    int32_t slot = 0;
    if (!state.PopInt(slot))
        return ScriptError::Raise();
    const HighlightStyle* style = StyleAt(slot);
    return style != nullptr ? PushColour(state, style->*Colour) : ScriptError::Raise();
}

// SetMode and SetColour push nothing; Mode pushes one int and each ReadColour three. A handler
// that changes this shifts the stack for the scripts that use its number.
constexpr ScriptOp::OpBinding kHighlightBindings[] = {
    { 71, SetMode },
    { 1665, Mode },
    { 1495, SetColour },
    { 1427, ReadColour<&HighlightStyle::colour> },
    { 1596, ReadColour<&HighlightStyle::defaultColour> },
};

} // namespace

void ScriptOp::RegisterHighlightOps(ScriptOpTable::Table& table)
{
    BindOps(table, kHighlightBindings);
}

} // namespace hvn
