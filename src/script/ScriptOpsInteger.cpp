/*
 * Carries out the script machine's integer arithmetic, bit-field and character-code operations.
 * Handlers take their operands off the int stack through PopIntegerArgs, compute, and return the
 * result through Push; the two character operations instead rewrite the top value in place. Sums,
 * differences and products are formed in unsigned or 64-bit types, so overflow wraps to 32 bits
 * where signed arithmetic would be undefined. Missing operands, a zero divisor or a refused push
 * end in ScriptError::Raise, and operands already popped are not put back.
 */
#include "script/ScriptOps.h"

#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <algorithm>
#include <climits>

namespace hvn {

namespace {

constexpr uint32_t kLastCharacterCode = 64255;
constexpr uint32_t kFirstPagedCode = 4096;

// Pops n ints into v[0..n-1], v[0] deepest. False (with the values popped) when fewer are there.
template <size_t N>
bool PopIntegerArgs(ScriptVMState& state, int32_t (&v)[N])
{
    // With too few values the stack is emptied, not left as it was, and v stays unset, so callers
    // must not read v after a false return.
    if (state.intCount < N) {
        state.intCount = 0;
        return false;
    }
    // Lowering the count first makes intCount the index of the deepest operand. With 10 values and
    // N = 3 the count becomes 7, and v[0], v[1], v[2] come from slots 7, 8 and 9.
    state.intCount -= uint32_t(N);
    for (size_t i = 0; i < N; ++i)
        v[i] = state.intStack[state.intCount + i];
    return true;
}

const ScriptStatus* Push(ScriptVMState& state, int32_t v)
{
    return state.PushInt(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

// Keeps the bit pattern: an unsigned result with bit 31 set reaches the script as a negative int.
const ScriptStatus* Push(ScriptVMState& state, uint32_t v) { return Push(state, int32_t(v)); }

// Keeps the low 32 bits, so 2147483648 comes out as -2147483648.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Truncating division that wraps INT_MIN / -1 to INT_MIN instead of trapping.
int32_t Divide32(int32_t a, int32_t b) { return b == -1 ? Wrap(-int64_t(a)) : a / b; }
// A remainder by -1 is 0 for every a, and answering it here avoids INT_MIN % -1, which is
// undefined. As with Divide32, the caller must have ruled out b == 0.
int32_t Remainder32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

// The mask of bits lo..hi; a width of 32 gives 0 since shift counts are taken modulo 32.
uint32_t FieldMaximum(int32_t lo, int32_t hi) { return (1u << (uint32_t(hi - lo + 1) & 31u)) - 1u; }
// For lo = 4 and hi = 7 the width is 4, the maximum is 15 and the mask is 0xF0.
uint32_t FieldMask(int32_t lo, int32_t hi) { return FieldMaximum(lo, hi) << (uint32_t(lo) & 31u); }

// The operation receives the deeper operand first, so Subtract yields the earlier pushed value
// minus the later one.
template <typename Operation>
const ScriptStatus* Binary(ScriptVMState& state, Operation operation)
{
    int32_t v[2];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    return Push(state, operation(v[0], v[1]));
}

const ScriptStatus* ReplaceTopCharacter(ScriptVMState& state, bool page)
{
    if (state.intCount == 0)
        return ScriptError::Raise();
    int32_t& top = state.intStack[state.intCount - 1];
    auto c = uint32_t(top);
    // Compared as unsigned, so negative values are refused along with codes above 64255. The value
    // stays on the stack in that case.
    if (c > kLastCharacterCode)
        return ScriptError::Raise();
    // Codes below 4096 belong to page 0 and are their own index. From 4096 on, each 256 codes form
    // a page counted from 1: 4096 gives page 1 index 0, 4351 gives page 1 index 255, and 4352
    // gives page 2 index 0.
    if (page)
        top = c >= kFirstPagedCode ? int32_t(((c - kFirstPagedCode) >> 8) + 1) : 0;
    else
        top = c >= kFirstPagedCode ? int32_t(c & 0xFFu) : int32_t(c);
    return ScriptStatuses::Ok();
}

} // namespace

namespace ScriptOp {

// clang-format off
const ScriptStatus* Add(KilnApp*, ScriptVMState& s)      { return Binary(s, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }); }
const ScriptStatus* Subtract(KilnApp*, ScriptVMState& s) { return Binary(s, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }); }
const ScriptStatus* Multiply(KilnApp*, ScriptVMState& s) { return Binary(s, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }); }
const ScriptStatus* Max(KilnApp*, ScriptVMState& s)      { return Binary(s, [](int32_t a, int32_t b) { return std::max(a, b); }); }
const ScriptStatus* Min(KilnApp*, ScriptVMState& s)      { return Binary(s, [](int32_t a, int32_t b) { return std::min(a, b); }); }
const ScriptStatus* BitOr(KilnApp*, ScriptVMState& s)    { return Binary(s, [](int32_t a, int32_t b) { return a | b; }); }
const ScriptStatus* BitAnd(KilnApp*, ScriptVMState& s)   { return Binary(s, [](int32_t a, int32_t b) { return a & b; }); }
// Bit numbers are taken modulo 32 here and in the three operations below, because a shift by 32 or
// more is undefined; bit 33 therefore means bit 1.
const ScriptStatus* TestBit(KilnApp*, ScriptVMState& s)  { return Binary(s, [](int32_t a, int32_t n) { return int32_t((uint32_t(a) >> (uint32_t(n) & 31u)) & 1u); }); }
const ScriptStatus* SetBit(KilnApp*, ScriptVMState& s)   { return Binary(s, [](int32_t a, int32_t n) { return int32_t(uint32_t(a) | (1u << (uint32_t(n) & 31u))); }); }
const ScriptStatus* ClearBit(KilnApp*, ScriptVMState& s) { return Binary(s, [](int32_t a, int32_t n) { return int32_t(uint32_t(a) & ~(1u << (uint32_t(n) & 31u))); }); }
const ScriptStatus* ToggleBit(KilnApp*, ScriptVMState& s){ return Binary(s, [](int32_t a, int32_t n) { return int32_t(uint32_t(a) ^ (1u << (uint32_t(n) & 31u))); }); }
// clang-format on

const ScriptStatus* Remainder(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    // The pop has to be tested first, since v[1] is only set once it succeeds.
    if (!PopIntegerArgs(state, v) || v[1] == 0)
        return ScriptError::Raise();
    return Push(state, Remainder32(v[0], v[1]));
}

const ScriptStatus* Divide(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopIntegerArgs(state, v) || v[1] == 0)
        return ScriptError::Raise();
    return Push(state, Divide32(v[0], v[1]));
}

const ScriptStatus* Abs(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    // Negating in 64 bits keeps INT_MIN defined; it wraps back to INT_MIN, the one input whose
    // result is still negative.
    return Push(state, v[0] < 0 ? Wrap(-int64_t(v[0])) : v[0]);
}

const ScriptStatus* BitNot(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    return Push(state, ~v[0]);
}

const ScriptStatus* CountBits(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    auto x = uint32_t(v[0]);
    // Counts in parallel: first per pair of bits, then per nibble, then per byte. For 0xFF the
    // steps give 0xAA, 0x44 and 0x08.
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    x = x + (x >> 8);
    x = x + (x >> 16);
    // The additions above leave partial sums in the higher bytes; the mask drops them and still
    // has room for the largest count, 32.
    return Push(state, x & 0x3Fu);
}

const ScriptStatus* AddPercent(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    // The product wraps to 32 bits before the division, which truncates toward zero. 250 with 10
    // gives 2500 / 100 = 25 and a result of 275; -50 with 5 gives -250 / 100 = -2 and a result of
    // -52.
    auto product = int32_t(uint32_t(v[0]) * uint32_t(v[1]));
    return Push(state, int32_t(uint32_t(v[0]) + uint32_t(product / 100)));
}

const ScriptStatus* Scale(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopIntegerArgs(state, v) || v[1] == 0)
        return ScriptError::Raise();
    // Computes v[0] * v[2] / v[1], the divisor being the middle operand: 200, 50, 30 gives 6000 /
    // 50 = 120. The 64-bit product cannot overflow, so only the quotient is wrapped.
    int64_t product = int64_t(v[0]) * int64_t(v[2]);
    return Push(state, Wrap(product / int64_t(v[1])));
}

const ScriptStatus* Interpolate(KilnApp*, ScriptVMState& state)
{
    int32_t v[5];
    if (!PopIntegerArgs(state, v) || v[2] == v[3])
        return ScriptError::Raise();
    int32_t out0 = v[0], out1 = v[1], in0 = v[2], in1 = v[3], x = v[4];
    // Maps x from in0..in1 onto out0..out1, multiplying before dividing to keep precision. With
    // outputs 0 and 100 and inputs 10 and 20, x = 15 gives 5 * 100 / 10 = 50. x is not held to the
    // input range, so 25 gives 150.
    auto numerator = int32_t((uint32_t(x) - uint32_t(in0)) * (uint32_t(out1) - uint32_t(out0)));
    auto denominator = int32_t(uint32_t(in1) - uint32_t(in0));
    if (denominator == 0)
        return ScriptError::Raise();
    return Push(state, int32_t(uint32_t(out0) + uint32_t(Divide32(numerator, denominator))));
}

const ScriptStatus* LayoutSums(KilnApp*, ScriptVMState& state)
{
    int32_t v[7];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    auto positive = [](int32_t x) { return uint32_t(std::max(x, 0)); };
    // Negative values of v[3] to v[6] count as 0, while v[0] to v[2] are used as they are.
    // Operands 10, 3, 20, 5, -4, 7, 8 give 10 + 5 + 7 = 22 and 0 + 60 + 8 = 68, with 68 pushed
    // last and so on top.
    uint32_t first = uint32_t(v[0]) + positive(v[3]) + positive(v[5]);
    uint32_t second = positive(v[4]) + uint32_t(v[1]) * uint32_t(v[2]) + positive(v[6]);
    if (!state.PushInt(int32_t(first)))
        return ScriptError::Raise();
    return Push(state, second);
}

const ScriptStatus* GetBitRange(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    // The left shift moves bit hi up to bit 31 and discards what lies above; the right shift then
    // brings bit lo down to bit 0. For 0xABCD with lo = 4 and hi = 7, up is 24 and down is 28,
    // giving 0xC.
    uint32_t up = uint32_t(31 - v[2]) & 31u;
    uint32_t down = uint32_t(31 - v[2] + v[1]) & 31u;
    return Push(state, (uint32_t(v[0]) << up) >> down);
}

const ScriptStatus* ClearBitRange(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    return Push(state, uint32_t(v[0]) & ~FieldMask(v[1], v[2]));
}

const ScriptStatus* SetBitRange(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    return Push(state, uint32_t(v[0]) | FieldMask(v[1], v[2]));
}

const ScriptStatus* SetBitRangeValue(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopIntegerArgs(state, v))
        return ScriptError::Raise();
    int32_t a = v[0], value = v[1], lo = v[2], hi = v[3];
    uint32_t maximum = FieldMaximum(lo, hi);
    // A value above the field is clamped to the field's maximum; a negative one is not clamped.
    auto clamped = uint32_t(std::min(value, int32_t(maximum)));
    // The old field is cleared before the new value is merged, otherwise its bits would show
    // through. Writing 3 to bits 4..7 of 0xFF gives 0x0F | 0x30 = 0x3F.
    return Push(state, (uint32_t(a) & ~FieldMask(lo, hi)) | (clamped << (uint32_t(lo) & 31u)));
}

const ScriptStatus* CharacterPage(KilnApp*, ScriptVMState& state) { return ReplaceTopCharacter(state, true); }
const ScriptStatus* CharacterPageIndex(KilnApp*, ScriptVMState& state) { return ReplaceTopCharacter(state, false); }

} // namespace ScriptOp

} // namespace hvn
